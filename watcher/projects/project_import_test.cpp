// The bounded walk through a home folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "watcher/projects/project_import_messages.h"
#include "watcher/scanning/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

bool has_marker(const fs::path& p) { return fs::exists(p / "CLAUDE.md"); }

// Bare folder names, sorted, so the expectation does not depend on the order in which the
// breadth-first walk found them.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MachineScan, FindsRepositoriesOutsideNoiseHiddenLinksAndBelowRepositories) {
  testing::TempTree home;
  home.file("code/alpha/CLAUDE.md");
  home.file("code/alpha/vendor/inner/CLAUDE.md");  // below a repository
  home.file("a/b/c/d/e/deep/CLAUDE.md");           // depth 6: still in
  home.file("a/b/c/d/e/f/too-deep/CLAUDE.md");     // depth 7: out
  home.file(".cache/hidden/CLAUDE.md");
  home.file("node_modules/pkg/CLAUDE.md");
  home.file("CLAUDE.md");  // the home itself is never a candidate
  fs::create_directory_symlink(home / "code", home / "linked");

  // Default limits and no progress callback. "deep" sits six folders below home and is found,
  // while "too-deep" at seven is not. The link to "code" is not followed, so "alpha" appears only
  // once.
  MachineScanResult r = scan_machine_for_repos(home.root(), {}, has_marker, {});
  EXPECT_EQ(names(r.repositories), (std::vector<std::string>{"alpha", "deep"}));
  EXPECT_FALSE(r.cut_short);
}

TEST(MachineScan, StopsAtTheFolderBoundAndReportsProgress) {
  testing::TempTree home;
  for (int i = 0; i < 30; ++i) home.dir("wide/" + std::to_string(i) + "/x");
  MachineScanLimits limits;
  limits.max_folders = 25;
  limits.progress_every = 10;
  std::vector<std::size_t> seen;
  MachineScanResult r = scan_machine_for_repos(home.root(), limits, has_marker,
                                               [&](std::size_t n) { seen.push_back(n); });
  EXPECT_TRUE(r.cut_short);
  EXPECT_EQ(r.folders, 25u);
  // With progress_every 10 and max_folders 25, progress is reported at 10 and 20. It is reported
  // once more with the final count of 25 when the bound cuts the walk short.
  EXPECT_EQ(seen, (std::vector<std::size_t>{10, 20, 25}));
}

}  // namespace
}  // namespace ostrel
