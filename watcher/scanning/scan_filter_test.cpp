/*
 * Table tests for the path rules in scan_filter. Each case gives an absolute path under a made-up
 * home with its expected answer, and a failure prints the path. They check the scan filter's
 * first-match order and how project_event_work sets the reminders files apart from scans. They
 * also check that pruning keeps exactly the folders under which some accepted event can occur,
 * which events can move git fields, and the hidden-name rule for folder connectors.
 */
#include "watcher/scanning/scan_filter.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Nothing is read from disk: the functions only compare path strings, so this home need not exist.
const fs::path kHome = "/home/u";

TEST(ScanFilter, RulesInOrder) {
  const WatchedFiles files = watched_files_for_home(kHome);
  struct Case {
    const char* path;
    bool accepted;
  };
  // Order matters. The filters file is checked before the hidden rule, and hidden components and
  // ignored texts before the ".in" rule. So "p/.github/.in" and "node_modules/x/.in" are refused
  // although they hold ".in".
  const Case cases[] = {
      {"/home/u/.claude/inbox-filters.yaml", true},  // the filters file, though hidden
      {"/home/u/.claude/other.yaml", false},
      {"/home/u/Dropbox/p/.in/task.md", true},
      {"/home/u/Dropbox/p/.in/now/.task.md.swp", false},  // hidden component
      {"/home/u/Dropbox/p/.github/.in", false},
      {"/home/u/Dropbox/p/node_modules/x/.in", false},
      {"/home/u/Dropbox/myvenvtools/x.in", false},  // texts, not whole names
      {"/home/u/Dropbox/p/.in/debug.log", false},
      {"/home/u/Dropbox/p/.in/x.pyc", false},
      {"/home/u/Dropbox/p/notes.info", true},  // ".in" anywhere
      {"/home/u/Dropbox/p/CLAUDE.md", true},
      {"/home/u/Dropbox/p/p.code-workspace", true},
      {"/home/u/Dropbox/p/src/main.cpp", false},
      {"/home/u/Dropbox/p/README.md", false},
      {"/home/u/Dropbox/p/.git/index", false},
      {"/home/u/Dropbox/p/.DS_Store", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_filter_accepts(c.path, files.inbox_filters), c.accepted) << c.path;
  }
}

TEST(ScanFilter, ProjectEventWork) {
  const WatchedFiles files = watched_files_for_home(kHome);
  // The reminders files match by exact path before the scan filter is asked. projects.json beside
  // them holds no accepted text, so it asks for nothing.
  EXPECT_EQ(project_event_work(kHome / "Dropbox/Apps/Ostrel/reminders.md", files),
            ProjectEventWork::reminders);
  EXPECT_EQ(project_event_work(kHome / "Dropbox/Apps/Ostrel/reminders-data.json", files),
            ProjectEventWork::reminders);
  EXPECT_EQ(project_event_work(kHome / "Dropbox/Apps/Ostrel/projects.json", files),
            ProjectEventWork::none);
  // ".in" is the one hidden component allowed, so this path passes on to the scan filter's ".in"
  // rule.
  EXPECT_EQ(project_event_work(kHome / "Dropbox/.in/note.md", files), ProjectEventWork::scan);
}

TEST(ScanFilter, PruneMatchesWhatTheFilterCanAccept) {
  const WatchedFiles files = watched_files_for_home(kHome);
  struct Case {
    const char* dir;
    bool pruned;
  };
  // A pruned folder loses the watch for its whole subtree, so each unpruned case has some accepted
  // path below it. ".claude" leads to the filters file and "refs/headsup" is not "refs/heads",
  // since components match whole. A .git below a hidden or ignored folder goes with it.
  const Case cases[] = {
      {"/home/u/Dropbox/p/.git", false},  // its own entries: index, HEAD, config, packed-refs
      {"/home/u/Dropbox/p/.git/objects", true},
      {"/home/u/Dropbox/p/.git/logs", true},
      {"/home/u/Dropbox/p/.git/refs", false},
      {"/home/u/Dropbox/p/.git/refs/heads/feature", false},
      {"/home/u/Dropbox/p/.git/refs/remotes/origin", false},
      {"/home/u/Dropbox/p/.git/refs/tags", true},
      {"/home/u/Dropbox/p/.git/refs/headsup", true},
      {"/home/u/Dropbox/p/node_modules/x/.git", true},
      {"/home/u/Dropbox/p/.cache/x/.git", true},
      {"/home/u/Dropbox/p/node_modules", true},
      {"/home/u/Dropbox/p/.venv", true},
      {"/home/u/Dropbox/p/venv", true},
      {"/home/u/Dropbox/p/.cache", true},
      {"/home/u/Dropbox/p/.in", false},
      {"/home/u/Dropbox/p/.in/now", false},
      {"/home/u/Dropbox/p/src", false},  // "src/x.info" would be accepted
      {"/home/u/Dropbox/p/build", false},
      {"/home/u/.claude", false},  // holds the filters file
      {"/home/u/.claude/projects", true},
      {"/home/u/.config", true},
      {"/home/u/Dropbox/Apps", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project_watch_prunes(c.dir, files), c.pruned) << c.dir;
  }
}

TEST(ScanFilter, ChangesThatMayMoveGitFields) {
  struct Case {
    const char* path;
    bool accepted;
  };
  // Work-tree files count whatever their name, except .DS_Store. Inside .git only the folder,
  // index, HEAD, config, packed-refs and refs/ count. Lock files never count, because git renames
  // them onto the real name afterwards.
  const Case cases[] = {
      {"/home/u/Dropbox/p/src/main.cpp", true},
      {"/home/u/Dropbox/p/.gitignore", true},  // a name that starts like .git
      {"/home/u/Dropbox/p/notes.log", true},
      {"/home/u/Dropbox/p/.git", true},  // a repository came or went
      {"/home/u/Dropbox/p/.git/index", true},
      {"/home/u/Dropbox/p/.git/HEAD", true},
      {"/home/u/Dropbox/p/.git/config", true},
      {"/home/u/Dropbox/p/.git/packed-refs", true},
      {"/home/u/Dropbox/p/.git/refs/heads/main", true},
      {"/home/u/Dropbox/p/.git/refs/remotes/origin/main", true},
      {"/home/u/Dropbox/p/.git/index.lock", false},
      {"/home/u/Dropbox/p/.git/refs/heads/main.lock", false},
      {"/home/u/Dropbox/p/.git/objects/ab/cdef", false},
      {"/home/u/Dropbox/p/.git/COMMIT_EDITMSG", false},
      {"/home/u/Dropbox/p/.git/FETCH_HEAD", false},
      {"/home/u/Dropbox/p/.git/logs/HEAD", false},
      {"/home/u/Dropbox/p/.DS_Store", false},
  };
  for (const Case& c : cases) EXPECT_EQ(git_event_accepted(c.path), c.accepted) << c.path;
}

TEST(ScanFilter, DesktopEvents) {
  // Only the final name is tested: a hidden parent folder, as in the third case, does not refuse a
  // visible file.
  EXPECT_TRUE(desktop_event_accepted("/home/u/Desktop/report.pdf"));
  EXPECT_FALSE(desktop_event_accepted("/home/u/Desktop/.DS_Store"));
  EXPECT_TRUE(desktop_event_accepted("/home/u/.hidden-desktop/visible.txt"));
}

}  // namespace
}  // namespace ostrel
