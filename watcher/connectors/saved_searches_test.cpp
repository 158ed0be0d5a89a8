/*
 * Builds a temporary folder standing in for the Desktop. It holds an XML search with a raw query,
 * an XML search with predicates only, a binary search generated through libplist, an unparsable
 * file, a non-matching name and a directory with the suffix. The test checks that
 * list_saved_searches returns just the two searches that have queries, in name order, and that it
 * logs the broken one.
 */
#include "watcher/connectors/saved_searches.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The XML escapes > as &gt;; the expected query below has the decoded character.
const char* kRawQueryXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CompatibleVersion</key><integer>1</integer>
  <key>RawQuery</key><string>(kMDItemFSSize &gt; 100000000)</string>
  <key>SearchCriteria</key>
  <dict>
    <key>FXScopeArrayOfPaths</key><array><string>kMDQueryScopeHome</string></array>
    <key>RawQueryString</key><string>(kMDItemFSSize &gt; 100000000)</string>
  </dict>
</dict>
</plist>)";

// SearchCriteria is present but has no RawQueryString, so the reader returns an empty query and
// the file is left out without a warning.
const char* kPredicatesOnlyXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>SearchCriteria</key>
  <dict><key>FXCriteriaSlices</key><array/></dict>
</dict>
</plist>)";

// A binary property list with a raw query.
std::string binary_saved_search(const std::string& query) {
  plist_t root = plist_new_dict();
  plist_t criteria = plist_new_dict();
  plist_dict_set_item(criteria, "RawQueryString", plist_new_string(query.c_str()));
  plist_dict_set_item(root, "SearchCriteria", criteria);
  char* data = nullptr;
  uint32_t length = 0;
  // plist_to_bin allocates `data`; it is copied with its explicit length, since binary data may
  // contain zero bytes, and then freed.
  plist_to_bin(root, &data, &length);
  std::string out(data, length);
  free(data);
  plist_free(root);
  return out;
}

TEST(SavedSearches, ListsThoseWithARawQueryAndSkipsTheRest) {
  std::string tmpl = (fs::temp_directory_path() / "desktop-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path desktop = tmpl;
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(desktop / name, std::ios::binary) << content;
  };
  // Of the names written, "Big files" sorts before "Invoices", and Broken and Predicates drop out,
  // which gives the order expected below.
  write("Big files.savedsearch", kRawQueryXml);
  write("Predicates.savedsearch", kPredicatesOnlyXml);
  write("Invoices.savedsearch", binary_saved_search("kMDItemDisplayName == \"invoice*\""));
  write("Broken.savedsearch", "not a plist at all");
  // Same content as a real search, but skipped because it lacks the suffix.
  write("notes.txt", kRawQueryXml);
  // A directory with the suffix matches by name but fails the regular-file check; its warning is
  // not checked here.
  fs::create_directory(desktop / "Folder.savedsearch");

  testing::internal::CaptureStderr();
  ojson searches = list_saved_searches(desktop);
  std::string log = testing::internal::GetCapturedStderr();

  ASSERT_EQ(searches.size(), 2u) << searches.dump();
  EXPECT_EQ(searches[0]["name"], "Big files");
  EXPECT_EQ(searches[0]["query"], "(kMDItemFSSize > 100000000)");
  EXPECT_EQ(searches[0]["path"], (desktop / "Big files.savedsearch").string());
  EXPECT_EQ(searches[1]["name"], "Invoices");
  EXPECT_EQ(searches[1]["query"], "kMDItemDisplayName == \"invoice*\"");
  EXPECT_NE(log.find("WARNING - Error reading .savedsearch file " +
                     (desktop / "Broken.savedsearch").string() + ": not a property list"),
            std::string::npos)
      << log;

  // A missing folder gives an empty array, not an error.
  EXPECT_TRUE(list_saved_searches(desktop / "missing").empty());
  fs::remove_all(desktop);
}

}  // namespace
}  // namespace ostrel
