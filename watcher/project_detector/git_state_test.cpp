#include "watcher/project_detector/git_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/process.h"
#include "watcher/project_detector/detector_test_util.h"

namespace ostrel {
namespace {

class GitStateTest : public testing_support::ScratchDir {
 protected:
  // Runs git in `dir` with a fixed identity and no user or system configuration; its output.
  std::string git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "protocol.file.allow=always"});
    ProcessOptions o;
    o.argv = std::move(args);
    o.cwd = dir;
    o.env = {{"GIT_AUTHOR_NAME", "T"},        {"GIT_AUTHOR_EMAIL", "t@example.org"},
             {"GIT_COMMITTER_NAME", "T"},     {"GIT_COMMITTER_EMAIL", "t@example.org"},
             {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    ProcessResult r = run_process(o);
    EXPECT_TRUE(r.ok()) << o.argv[3] << ": " << r.err;
    return r.out;
  }

  // A repository with one commit of `files` and the remote "origin", a bare repository beside it.
  fs::path repo_with_remote(const std::string& name, const std::vector<std::string>& files) {
    fs::path bare = dir(name + ".git");
    git(bare, {"init", "-q", "--bare", "-b", "main"});
    fs::path repo = dir(name);
    git(repo, {"init", "-q", "-b", "main"});
    for (const auto& f : files) put(name + "/" + f, f + "\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "first"});
    git(repo, {"remote", "add", "origin", bare.string()});
    git(repo, {"push", "-q", "-u", "origin", "main"});
    return repo;
  }

  int porcelain_lines(const fs::path& repo) {
    std::string out = git(repo, {"status", "--porcelain"});
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }
};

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
  put("r/a.txt", "changed\n");                  // modified in the work tree
  put("r/new.txt", "new\n");                    // staged new file
  git(repo, {"add", "new.txt"});
  put("r/b.txt", "staged\n");                   // staged and modified again: one entry
  git(repo, {"add", "b.txt"});
  put("r/b.txt", "staged, then changed\n");
  fs::remove(repo / "c.txt");                   // deleted
  put("r/loose.txt", "untracked\n");            // untracked file
  put("r/fresh/one.txt", "1");                  // untracked folder: one entry
  put("r/fresh/two.txt", "2");
  put("r/debug.log", "ignored\n");              // ignored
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

TEST_F(GitStateTest, CacheReadsAgainOnlyWhenAStampMoved) {
  fs::path repo = repo_with_remote("r", {"a.txt", "src/b.txt"});
  GitStateCache cache;
  EXPECT_EQ(cache.get(repo).changed, 0);
  EXPECT_EQ(cache.get(repo).changed, 0);
  EXPECT_EQ(cache.reads(), 1u);

  // Each change moves a different stamp; each is seen by the next get.
  struct Step {
    const char* what;
    std::function<void()> change;
    int changed, ahead, behind;
  };
  fs::path other = root_ / "other";
  const Step steps[] = {
      {"a file written in place, deep down",
       [&] { put("r/src/b.txt", "in place\n"); }, 1, 0, 0},
      {"a file removed", [&] { fs::remove(repo / "a.txt"); }, 2, 0, 0},
      {"a commit (index, branch ref)",
       [&] { git(repo, {"commit", "-q", "-am", "two"}); }, 0, 1, 0},
      {"a push (upstream ref)", [&] { git(repo, {"push", "-q"}); }, 0, 0, 0},
      {"a fetch of newer work (upstream ref)",
       [&] {
         git(root_, {"clone", "-q", (root_ / "r.git").string(), "other"});
         put("other/c.txt", "c\n");
         git(other, {"add", "c.txt"});
         git(other, {"commit", "-q", "-m", "theirs"});
         git(other, {"push", "-q"});
         git(repo, {"fetch", "-q"});
       },
       0, 0, 1},
      {"a new branch checked out (HEAD)",
       [&] { git(repo, {"checkout", "-q", "-b", "topic"}); }, 0, 0, 0},
  };
  std::size_t reads = cache.reads();
  for (const Step& step : steps) {
    step.change();
    GitState s = cache.get(repo);
    EXPECT_EQ(cache.reads(), ++reads) << step.what;
    EXPECT_EQ(s.changed, step.changed) << step.what;
    EXPECT_EQ(s.ahead, step.ahead) << step.what;
    EXPECT_EQ(s.behind, step.behind) << step.what;
    EXPECT_EQ(cache.get(repo), s) << step.what;
    EXPECT_EQ(cache.reads(), reads) << step.what << ": read again without a change";
  }
  EXPECT_EQ(cache.get(repo).branch, "topic");

  // Dependency folders are not walked (their coming is seen in the folder above); refresh reads
  // whatever the stamps say.
  put("r/node_modules/x/index.js", "x");
  cache.get(repo);
  EXPECT_EQ(cache.reads(), ++reads);
  put("r/node_modules/x/lib/util.js", "x");
  cache.get(repo);
  EXPECT_EQ(cache.reads(), reads);
  cache.refresh(repo);
  EXPECT_EQ(cache.reads(), reads + 1);

  cache.retain({});
  cache.get(repo);
  EXPECT_EQ(cache.reads(), reads + 2);
  EXPECT_EQ(cache.get(dir("plain")).state, "none");
  EXPECT_EQ(cache.reads(), reads + 2);  // a folder without .git is not read
}

}  // namespace
}  // namespace ostrel
