#include "watcher/project_detector/git_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "watcher/project_detector/git_test_util.h"

namespace ostrel {
namespace {

using GitStateTest = testing_support::GitScratch;

TEST_F(GitStateTest, FoldersThatAreNoReadableRepository) {
  GitState plain = read_git_state(dir("plain"));
  EXPECT_FALSE(plain.repo);
  EXPECT_EQ(plain.state, "none");
  EXPECT_EQ(git_fields(plain), ojson::parse(R"({"git_state": "none", "git_dirty": false,
      "git_changed": 0, "git_ahead": 0, "git_behind": 0, "git_branch": ""})"));

  dir("broken/.git");
  GitState broken = read_git_state(root_ / "broken");
  EXPECT_TRUE(broken.repo);
  EXPECT_EQ(broken.state, "unknown");

  // A repository further up does not make a folder below it one.
  fs::path outer = repo_with_remote("outer", {"a.txt"});
  EXPECT_EQ(read_git_state(dir("outer/inner")).state, "none");
  EXPECT_EQ(read_git_state(outer).state, "ok");
}

TEST_F(GitStateTest, CountsChangesAsGitStatusDoes) {
  fs::path repo = repo_with_remote("r", {".gitignore", "a.txt", "b.txt", "c.txt", "d.txt"});
  GitState clean = read_git_state(repo);
  EXPECT_EQ(clean.state, "ok");
  EXPECT_EQ(clean.branch, "main");
  EXPECT_EQ(clean.branch_ref, "refs/heads/main");
  EXPECT_EQ(clean.upstream_ref, "refs/remotes/origin/main");
  EXPECT_FALSE(clean.dirty());

  put("r/.gitignore", "*.log\nignored/\n");
  put("r/a.txt", "changed\n");  // modified in the work tree
  put("r/new.txt", "new\n");    // staged new file
  git(repo, {"add", "new.txt"});
  put("r/b.txt", "staged\n");  // staged and modified again: one entry
  git(repo, {"add", "b.txt"});
  put("r/b.txt", "staged, then changed\n");
  fs::remove(repo / "c.txt");         // deleted
  put("r/loose.txt", "untracked\n");  // untracked file
  put("r/fresh/one.txt", "1");        // untracked folder: one entry
  put("r/fresh/two.txt", "2");
  put("r/debug.log", "ignored\n");  // ignored
  put("r/ignored/x.txt", "ignored\n");

  GitState dirty = read_git_state(repo);
  EXPECT_EQ(dirty.changed, porcelain_lines(repo));
  EXPECT_EQ(dirty.changed, 7);  // .gitignore, a, new, b, c, loose, fresh/
  EXPECT_TRUE(dirty.dirty());
  EXPECT_FALSE(dirty.capped);
  EXPECT_EQ(git_fields(dirty)["git_dirty"], true);
  EXPECT_EQ(git_fields(dirty)["git_changed"], 7);
}

TEST_F(GitStateTest, AheadBehindAndBranchShapes) {
  fs::path repo = repo_with_remote("r", {"a.txt"});
  put("r/a.txt", "two\n");
  git(repo, {"commit", "-q", "-am", "second"});
  GitState ahead = read_git_state(repo);
  EXPECT_EQ(ahead.ahead, 1);
  EXPECT_EQ(ahead.behind, 0);

  // Someone else pushes two commits; a fetch makes them known, nothing is merged.
  fs::path other = dir("other");
  git(root_, {"clone", "-q", (root_ / "r.git").string(), "other"});
  for (const char* text : {"x\n", "y\n"}) {
    put("other/b.txt", text);
    git(other, {"add", "b.txt"});
    git(other, {"commit", "-q", "-m", "theirs"});
  }
  git(other, {"push", "-q", "origin", "main"});
  git(repo, {"fetch", "-q"});
  GitState diverged = read_git_state(repo);
  EXPECT_EQ(diverged.ahead, 1);
  EXPECT_EQ(diverged.behind, 2);
  EXPECT_EQ(git_fields(diverged)["git_behind"], 2);

  const std::string id = git(repo, {"rev-parse", "--short=7", "HEAD~1"});
  git(repo, {"checkout", "-q", "--detach", "HEAD~1"});
  GitState detached = read_git_state(repo);
  EXPECT_EQ(detached.branch, "detached HEAD at " + id.substr(0, 7));
  EXPECT_TRUE(detached.branch_ref.empty());
  EXPECT_EQ(detached.ahead + detached.behind, 0);

  // A branch without a commit yet, and no remote.
  fs::path young = dir("young");
  git(young, {"init", "-q", "-b", "trunk"});
  put("young/a.txt", "a\n");
  GitState unborn = read_git_state(young);
  EXPECT_EQ(unborn.state, "no-remote");
  EXPECT_EQ(unborn.branch, "trunk");
  EXPECT_EQ(unborn.changed, 1);
  git(young, {"add", "a.txt"});
  EXPECT_EQ(read_git_state(young).changed, 1);  // staged in a branch with no commit

  // A remote counts by its URL or push URL, not by its other settings.
  git(young, {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
  EXPECT_EQ(read_git_state(young).state, "no-remote");
  git(young, {"config", "remote.origin.pushurl", "/elsewhere"});
  EXPECT_EQ(read_git_state(young).state, "ok");
}

TEST_F(GitStateTest, SubmodulesAreNotDescended) {
  repo_with_remote("lib", {"lib.txt"});
  fs::path app = repo_with_remote("app", {"app.txt"});
  git(app, {"submodule", "add", "-q", (root_ / "lib.git").string(), "vendor/lib"});
  git(app, {"commit", "-q", "-m", "add lib"});
  put("app/vendor/lib/lib.txt", "changed inside the submodule\n");
  put("app/vendor/lib/untracked.txt", "x\n");
  EXPECT_EQ(read_git_state(app).changed, 0);

  // A submodule checked out at another commit is a change of the outer repository.
  git(app / "vendor" / "lib", {"commit", "-q", "-am", "moved"});
  EXPECT_EQ(read_git_state(app).changed, 1);
}

TEST_F(GitStateTest, AReadStopsAtTheChangeCap) {
  fs::path repo = repo_with_remote("r", {"a.txt"});
  for (int i = 0; i < 6; ++i) put("r/u" + std::to_string(i) + ".txt", "x");
  GitState capped = read_git_state(repo, GitLimits{std::chrono::seconds(5), 4});
  EXPECT_EQ(capped.changed, 4);
  EXPECT_TRUE(capped.capped);
  EXPECT_EQ(capped.state, "ok");

  // Out of time before any change was found: clean or not is not known.
  GitState out_of_time = read_git_state(repo, GitLimits{std::chrono::milliseconds(0), 100});
  EXPECT_TRUE(out_of_time.capped);
  EXPECT_EQ(out_of_time.changed, 0);
  EXPECT_EQ(out_of_time.state, "unknown");
  EXPECT_EQ(out_of_time.branch, "main");
}

}  // namespace
}  // namespace ostrel
