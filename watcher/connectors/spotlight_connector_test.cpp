/*
 * Tests SpotlightConnector against FixedSearch, a FileSearch that returns a preset result and
 * records each request, over real files in a per-test temporary folder. It also tests the walk
 * back end made by make_walk_file_search, and matches_name_query on its own. The cases cover how
 * found paths become items and which ones are skipped, filtering, and behaviour with no query, no
 * back end or a failing search. They also cover matching by name and by content.
 */
#include "watcher/connectors/spotlight_connector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Answers with fixed paths and remembers what it was asked.
class FixedSearch : public FileSearch {
 public:
  bool available(std::string& why) override {
    // Clears `why` when up, so a reason from an earlier failed check never carries over.
    why = up ? "" : "not installed";
    return up;
  }
  FileSearchResult search(const FileSearchRequest& request) override {
    asked.push_back(request);
    // Each call returns a copy of `result`, so a test can change it between calls; backend is set
    // to "fixed" so entries can be traced to this search.
    FileSearchResult r = result;
    r.backend = "fixed";
    return r;
  }
  bool up = true;
  FileSearchResult result;
  std::vector<FileSearchRequest> asked;
};

class SpotlightTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "spotlight-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // canonical resolves any symbolic link in the temporary path, so expected paths match the
    // connector's resolved metadata path.
    dir_ = fs::canonical(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name, const std::string& content = "x") {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << content;
    return dir_ / name;
  }
  // Builds a connector on the shared FixedSearch, so every request it makes lands in
  // search_.asked.
  std::unique_ptr<SpotlightConnector> connected(const ojson& rules) {
    auto c = std::make_unique<SpotlightConnector>(search_);
    c->mutable_config().filter_rules = rules;
    EXPECT_TRUE(c->connect());
    return c;
  }
  fs::path dir_;
  FixedSearch search_;
};

TEST_F(SpotlightTest, ItemsFromFoundPathsSkippingVanishedOnes) {
  file("invoice-march.pdf", "12345");
  fs::create_directory(dir_ / "invoices");
  fs::create_symlink(dir_ / "invoice-march.pdf", dir_ / "link.pdf");
  // Four paths: a file, one never created, a directory and a link to the file; gone.pdf must be
  // dropped and the rest kept in order.
  search_.result.paths = {(dir_ / "invoice-march.pdf").string(), (dir_ / "gone.pdf").string(),
                          (dir_ / "invoices").string(), (dir_ / "link.pdf").string()};
  auto c = connected({{"query", "invoice*"}, {"path_restriction", dir_.string()}});
  auto items = c->fetch_and_filter();
  ASSERT_EQ(search_.asked.size(), 1u);
  EXPECT_EQ(search_.asked[0].query, "invoice*");
  // The rules set no search_contents, so raw is false.
  EXPECT_FALSE(search_.asked[0].raw);
  EXPECT_EQ(search_.asked[0].only_in, dir_);

  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, (dir_ / "invoice-march.pdf").string());
  EXPECT_EQ(items[0].title, "invoice-march");
  EXPECT_EQ(items[0].source, "spotlight");
  EXPECT_EQ(items[0].metadata["extension"], ".pdf");
  // Five bytes were written, so size is 5.
  EXPECT_EQ(items[0].metadata["size"], 5);
  EXPECT_EQ(items[0].metadata["is_dir"], false);
  EXPECT_GT(items[0].metadata["modified_time"].get<double>(), 1.6e9);
  EXPECT_EQ(items[1].metadata["is_dir"], true);
  EXPECT_EQ(items[2].id, (dir_ / "link.pdf").string());
  // The link keeps its own path as id but reports the resolved target as path.
  EXPECT_EQ(items[2].metadata["path"], (dir_ / "invoice-march.pdf").string());

  // "*.pdf" matches the filename invoice-march.pdf, so is_excluded is true.
  ojson entry = spotlight_entry(items[0], {"*.pdf"});
  EXPECT_EQ(entry["name"], "invoice-march.pdf");
  EXPECT_EQ(entry["is_excluded"], true);
  EXPECT_EQ(entry["search_backend"], "fixed");
}

TEST_F(SpotlightTest, FilterDropsExcludedExtensionsAndResolvedPaths) {
  fs::path keep = file("a.md"), tmp = file("b.tmp"), excluded = file("sub/c.md");
  search_.result.paths = {keep.string(), tmp.string(), excluded.string()};
  auto c = connected(
      {{"query", "*"}, {"excluded_extensions", {".tmp"}}, {"exclude_paths", {excluded.string()}}});
  auto items = c->fetch_and_filter();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, keep.string());
}

TEST_F(SpotlightTest, NothingIsSearchedWithoutQueryOrConnection) {
  search_.result.paths = {file("a.md").string()};
  // An empty query still connects, but the connector is not configured and fetch returns nothing.
  auto empty = connected({{"query", ""}});
  EXPECT_FALSE(empty->configured());
  EXPECT_TRUE(empty->fetch().empty());

  // With the back end down, connect fails and logs the reason FixedSearch gave.
  search_.up = false;
  SpotlightConnector c(search_);
  c.mutable_config().filter_rules = {{"query", "a*"}};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c.connect());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "ERROR - Spotlight connector: mdfind not available: not installed"),
            std::string::npos);
  EXPECT_TRUE(c.fetch().empty());
  // Neither the empty query nor the failed connection sent a request to the back end.
  EXPECT_TRUE(search_.asked.empty());

  search_.up = true;
  // A back-end error empties the result and is logged; asked.back() shows that search_contents
  // arrived as raw.
  search_.result.error = "bad query";
  auto failing = connected({{"query", "a*"}, {"search_contents", true}});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(failing->fetch().empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mdfind failed: bad query"),
            std::string::npos);
  EXPECT_TRUE(search_.asked.back().raw);
}

TEST_F(SpotlightTest, WalkMatchesNamesOrContentsWithinItsFolder) {
  file("Invoice-1.pdf");
  file("deep/er/invoice-2.txt", "pay the INVOICE now");
  file("notes.md", "an invoice inside");
  file("node_modules/invoice-3.js");
  file(".hidden/invoice-4.pdf");
  // The walk is given a path that does not exist, yet finds files under only_in, so here it walks
  // the request's folder.
  auto walk = make_walk_file_search("/nonexistent");
  auto names = [](const FileSearchResult& r) {
    std::vector<std::string> out;
    for (const auto& p : r.paths) out.push_back(fs::path(p).filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // A name search with a trailing wildcard that ignores case: Invoice-1.pdf and invoice-2.txt
  // match, and the files under node_modules and .hidden are not returned.
  FileSearchRequest by_name{"invoice*", false, dir_};
  FileSearchResult r = walk->search(by_name);
  EXPECT_EQ(r.backend, "walk");
  EXPECT_EQ(names(r), (std::vector<std::string>{"Invoice-1.pdf", "invoice-2.txt"}));
  // A content search finds "invoice" inside invoice-2.txt (written as INVOICE) and notes.md, while
  // Invoice-1.pdf holds only "x".
  FileSearchRequest by_content{"invoice", true, dir_};
  EXPECT_EQ(names(walk->search(by_content)),
            (std::vector<std::string>{"invoice-2.txt", "notes.md"}));
  // max_results caps the returned paths at 1.
  by_name.max_results = 1;
  EXPECT_EQ(walk->search(by_name).paths.size(), 1u);

  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  // A pattern without wildcards matches the whole name or the name without its extension, "*"
  // widens the match, case is ignored, and an empty pattern matches nothing.
  for (const Case& c : std::initializer_list<Case>{{"report.pdf", "report", true},
                                                   {"report.pdf", "report.pdf", true},
                                                   {"Report.PDF", "report*", true},
                                                   {"my-report.pdf", "report", false},
                                                   {"my-report.pdf", "*report*", true},
                                                   {"a.md", "", false}}) {
    EXPECT_EQ(matches_name_query(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
  }
}

}  // namespace
}  // namespace ostrel
