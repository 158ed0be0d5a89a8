#include "watcher/project_detector/git_state_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "watcher/project_detector/git_test_util.h"

namespace ostrel {
namespace {

using GitStateCacheTest = testing_support::GitScratch;

TEST_F(GitStateCacheTest, ReadsAgainOnlyWhenAStampMoved) {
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
      {"a file written in place, deep down", [&] { put("r/src/b.txt", "in place\n"); }, 1, 0, 0},
      {"a file removed", [&] { fs::remove(repo / "a.txt"); }, 2, 0, 0},
      {"a commit (index, branch ref)",
       [&] {
         git(repo, {"commit", "-q", "-am", "two"});
       },
       0, 1, 0},
      {"a push (upstream ref)",
       [&] {
         git(repo, {"push", "-q"});
       },
       0, 0, 0},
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
       [&] {
         git(repo, {"checkout", "-q", "-b", "topic"});
       },
       0, 0, 0},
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

TEST_F(GitStateCacheTest, WhileFileEventsAreTrustedFoldersStampTheWorkTree) {
  fs::path repo = repo_with_remote("r", {"a.txt", "d.txt", "src/b.txt", ".github/ci.yml"});
  GitStateCache cache;
  cache.get(repo);                     // read before the watching began
  put("r/src/b.txt", "early edit\n");  // written in place, and no event told of it
  cache.trust_file_events(true);
  EXPECT_EQ(cache.get(repo).changed, 1);  // checked once by every entry
  EXPECT_EQ(cache.reads(), 2u);

  // From now on folders will do: a file written in place is left to its event (refresh)...
  put("r/a.txt", "in place\n");
  EXPECT_EQ(cache.get(repo).changed, 1);
  EXPECT_EQ(cache.reads(), 2u);
  EXPECT_EQ(cache.refresh(repo).changed, 2);
  // ...a new file moves its folder, and a file in a folder nobody watches counts by itself.
  put("r/src/c.txt", "new\n");
  EXPECT_EQ(cache.get(repo).changed, 3);
  put("r/.github/ci.yml", "changed in place\n");
  EXPECT_EQ(cache.get(repo).changed, 4);
  EXPECT_EQ(cache.reads(), 5u);

  // Lost events put every state in doubt again, until one check by every entry.
  put("r/d.txt", "written while events were lost\n");
  cache.trust_file_events(true);
  EXPECT_EQ(cache.get(repo).changed, 5);
  EXPECT_EQ(cache.get(repo).changed, 5);
  EXPECT_EQ(cache.reads(), 6u);
}

}  // namespace
}  // namespace ostrel
