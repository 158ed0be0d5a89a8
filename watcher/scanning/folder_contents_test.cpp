/*
 * Tests the connector and inbox listings on temporary trees: the default Desktop connector when
 * the configuration names none, include and exclude patterns, connectors that are skipped, the
 * flattening of a recursive connector, the sort order and the fields each item carries.
 */
#include "watcher/scanning/folder_contents.h"

#include <gtest/gtest.h>

#include "watcher/scanning/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// ".*" never shows its effect here, since hidden names are dropped before exclusion is checked;
// "README.md" is listed but marked excluded.
const std::vector<std::string> kExcluded = {".*", "README.md"};

// Each item as "connector_id:name", so one comparison checks both order and origin.
std::vector<std::string> names(const ojson& items) {
  std::vector<std::string> out;
  for (const ojson& i : items)
    out.push_back(i["connector_id"].get<std::string>() + ":" + i["name"].get<std::string>());
  return out;
}

// The hidden file is dropped, leaving three; case-folded sorting gives "folder", "readme.md",
// "report.pdf".
TEST(FolderContents, DefaultDesktopConnector) {
  TempTree t;
  t.file("Desktop/Report.pdf");
  t.file("Desktop/README.md");
  t.file("Desktop/.hidden");
  t.dir("Desktop/Folder");
  const auto connectors = folder_connectors(ojson::object(), t.root());
  ASSERT_EQ(connectors.size(), 1u);
  const ojson items = get_all_folder_contents(connectors, kExcluded);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].dump(), ojson({{"name", "Folder"},
                                    {"path", (t / "Desktop/Folder").string()},
                                    {"is_dir", true},
                                    {"is_excluded", false},
                                    {"connector_id", "desktop"},
                                    {"connector_label", "Desktop"}})
                                 .dump());
  EXPECT_EQ(items[1]["name"], "README.md");
  EXPECT_EQ(items[1]["is_excluded"], true);  // listed all the same
  EXPECT_EQ(items[2]["name"], "Report.pdf");
}

TEST(FolderContents, PatternsOrderAndSkippedConnectors) {
  TempTree t;
  t.file("dl/a.pdf");
  t.file("dl/b.png");
  t.file("dl/.notes.pdf");
  t.file("desk/zeta.txt");
  t.file("desk/Alpha.txt");
  t.file("desk/beta.txt");
  t.file("tree/top.txt");
  t.file("tree/sub/deep.txt");
  const ojson config = {{"folder_connectors",
                         {{{"id", "downloads"},
                           {"path", (t / "dl").string()},
                           {"include_patterns", {"*.pdf"}},
                           {"exclude_patterns", ojson::array()}},
                          {{"id", "off"}, {"path", (t / "desk").string()}, {"enabled", false}},
                          {{"id", "nopath"}},
                          {{"id", "gone"}, {"path", (t / "missing").string()}},
                          "not an object",
                          {{"id", "desktop"},
                           {"label", "Desk"},
                           {"path", (t / "desk").string()},
                           {"exclude_patterns", {"z*"}}},
                          {{"id", "tree"}, {"path", (t / "tree").string()}, {"recursive", true}}}}};
  const ojson items = get_all_folder_contents(folder_connectors(config, t.root()), kExcluded);
  EXPECT_EQ(names(items),
            std::vector<std::string>({"desktop:Alpha.txt", "desktop:beta.txt", "downloads:a.pdf",
                                      "tree:deep.txt", "tree:sub", "tree:top.txt"}));
  EXPECT_EQ(items[0]["connector_label"], "Desk");
  EXPECT_EQ(items[2]["connector_label"], "downloads");  // the label defaults to the id
  // Item 3 is deep.txt, whose path keeps its nested folder though the listing is flat.
  EXPECT_EQ(items[3]["path"], (t / "tree/sub/deep.txt").string());
}

// Hidden names and done, later and closed are dropped; A-note, b-note, keep and README.md follow
// case-folded order, each item with only its four fields, and a missing inbox lists nothing.
TEST(FolderContents, PrimaryInbox) {
  TempTree t;
  for (const char* name : {"b-note.md", "A-note.md", "README.md", ".hidden.md"}) {
    t.file(std::string("Dropbox/.in/") + name);
  }
  for (const char* name : {"done", "later", "closed", "keep"}) {
    t.dir(std::string("Dropbox/.in/") + name);
  }
  const ojson items = get_primary_inbox_contents(primary_inbox_path(t.root()), kExcluded);
  std::vector<std::string> listed;
  for (const ojson& i : items) listed.push_back(i["name"]);
  EXPECT_EQ(listed, std::vector<std::string>({"A-note.md", "b-note.md", "keep", "README.md"}));
  EXPECT_EQ(items[0].size(), 4u);
  EXPECT_EQ(items[2]["is_dir"], true);
  EXPECT_EQ(items[3]["is_excluded"], true);
  EXPECT_EQ(get_primary_inbox_contents(t / "nowhere", kExcluded), ojson::array());
}

}  // namespace
}  // namespace ostrel
