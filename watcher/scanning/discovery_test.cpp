#include "watcher/scanning/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "watcher/scanning/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

bool has_claude_md(const fs::path& dir) {
  return fs::exists(dir / "CLAUDE.md");
}

std::vector<std::string> relative(const std::vector<fs::path>& found, const fs::path& base) {
  std::vector<std::string> out;
  for (const fs::path& p : found) out.push_back(p.lexically_relative(base).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Discovery, FollowsDepthAndSkipRules) {
  TempTree t;
  const fs::path base = t.dir("root");
  for (const char* repo : {
           "one",                   // depth 1
           "Acme/Repos/web",        // depth 3
           "a/b/c/four",            // depth 4: the deepest found
           "a/b/c/d/five",          // depth 5: too deep
           "outer", "outer/inner",  // nothing below a repository is visited
           "build/tool", "node_modules/pkg", "x/dist/y", "x/venv/y", "x/__pycache__/y",
           ".hidden/repo", "x/.cache/repo",
           "x/.in/kept",  // the inbox folder is no hidden folder
       }) {
    t.file("root/" + std::string(repo) + "/CLAUDE.md");
  }
  t.dir("root/empty/deeper/still");

  std::vector<std::string> expected = {"Acme/Repos/web", "a/b/c/four", "one", "outer",
                                       "x/.in/kept"};
  EXPECT_EQ(relative(scan_directory_for_repos(base, 4, has_claude_md), base), expected);
  EXPECT_EQ(relative(scan_directory_for_repos(base, 1, has_claude_md), base),
            std::vector<std::string>({"one", "outer"}));
}

TEST(Discovery, BaseFolderRules) {
  TempTree t;
  t.file("repo/CLAUDE.md");
  t.file("build/inside/CLAUDE.md");
  t.file(".dotted/inside/CLAUDE.md");
  // The base itself is tested at depth 0, and a skip name applies to it too; a hidden base is fine.
  EXPECT_EQ(scan_directory_for_repos(t / "repo", 4, has_claude_md),
            std::vector<fs::path>({t / "repo"}));
  EXPECT_TRUE(scan_directory_for_repos(t / "build", 4, has_claude_md).empty());
  EXPECT_TRUE(scan_directory_for_repos(t / "build/", 4, has_claude_md).empty());
  EXPECT_EQ(scan_directory_for_repos(t / ".dotted", 4, has_claude_md),
            std::vector<fs::path>({t / ".dotted/inside"}));
  EXPECT_TRUE(scan_directory_for_repos(t / "missing", 4, has_claude_md).empty());
}

TEST(Discovery, FollowsLinkedFoldersWithoutResolvingThem) {
  TempTree t;
  t.file("elsewhere/proj/CLAUDE.md");
  t.dir("root");
  fs::create_directory_symlink(t / "elsewhere", t / "root/link");
  fs::create_symlink(t / "root", t / "root/loop");  // a cycle ends at the depth limit
  std::vector<fs::path> found = scan_directory_for_repos(t / "root", 4, has_claude_md);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), t / "root/link/proj");
}

}  // namespace
}  // namespace ostrel
