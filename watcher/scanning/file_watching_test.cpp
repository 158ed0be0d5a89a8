/*
 * Tests the watching through a fake observer that records each scheduled tree with its callback
 * and prune predicate, so a test can call those callbacks directly with made-up events and count
 * the requests they raise. The fixture's factory keeps every observer it makes in a deque and
 * gives the watcher only a proxy, so the record outlives the watcher dropping its observer on stop
 * or restart. The tests cover what start schedules from a temporary home's configuration, which
 * events ask for which work, and how restart and connector settings change the scheduled trees.
 */
#include "watcher/scanning/file_watching.h"

#include <gtest/gtest.h>

#include <deque>

#include "watcher/scanning/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// One recorded schedule call, kept whole so a test can run its callback and prune predicate later.
struct Watch {
  fs::path root;
  bool recursive;
  FileEventCallback cb;
  PrunePredicate prune;
};

class FakeObserver : public FileObserver {
 public:
  void schedule(const fs::path& root, bool recursive, FileEventCallback cb,
                PrunePredicate prune) override {
    watches.push_back({root, recursive, std::move(cb), std::move(prune)});
  }
  // The assignment yields true, so start never fails here and start() on the watcher is expected
  // to return no error text.
  bool start() override { return started = true; }
  void stop() override { stopped = true; }
  std::size_t watch_count() const override { return watches.size(); }

  // Matches the root exactly and returns the first such watch, or null when that tree was not
  // scheduled; the pointer is only good until `watches` grows again.
  const Watch* find(const fs::path& root) const {
    for (const Watch& w : watches) {
      if (w.root == root) return &w;
    }
    return nullptr;
  }
  std::vector<Watch> watches;
  bool started = false;
  bool stopped = false;
};

// Hands the watcher an observer whose record outlives it.
class ObserverProxy : public FileObserver {
 public:
  // Holds a reference only, so the FakeObserver it points at must outlive it; the fixture's deque
  // provides that.
  explicit ObserverProxy(FakeObserver& target) : target_(target) {}
  void schedule(const fs::path& root, bool recursive, FileEventCallback cb,
                PrunePredicate prune) override {
    target_.schedule(root, recursive, std::move(cb), std::move(prune));
  }
  bool start() override { return target_.start(); }
  void stop() override { target_.stop(); }
  std::size_t watch_count() const override { return target_.watch_count(); }

 private:
  FakeObserver& target_;
};

// The lambdas capture `this`, so these counts must outlive the returned requests; `scan_path` is
// left empty, so path scans fall back on `scan`.
struct Counts {
  int scan = 0, desktop = 0, reminders = 0;
  std::vector<fs::path> git;
  int lost = 0;
  WatchRequests requests() {
    return {[this] { ++scan; }, [this] { ++desktop; }, [this] { ++reminders; },
            [this](const fs::path& p) { git.push_back(p); }, [this] { ++lost; }, {}};
  }
};

// Members are built in order, so the temp tree, counts and observer store exist before `watcher`
// captures them, and the watcher is destroyed first, while the observers it stops still live.
struct Fixture {
  TempTree t;
  Counts counts;
  // A deque keeps the addresses of earlier elements on emplace_back, which `made` and each proxy
  // depend on; a vector could move them.
  std::deque<FakeObserver> observers;
  std::vector<FakeObserver*> made;
  FileWatcher watcher{counts.requests(), [this] {
                        made.push_back(&observers.emplace_back());
                        return std::make_unique<ObserverProxy>(*made.back());
                      }};
  ojson config;

  // "Nowhere" is listed as a watch root but never created, to show that a missing root is skipped.
  Fixture() {
    t.dir("Dropbox/Apps/Ostrel");
    t.dir("Documents");
    t.dir("Desktop");
    config = {{"watch_dirs",
               {(t / "Dropbox").string(), (t / "Documents").string(), (t / "Nowhere").string()}}};
  }
  // Rebuilds the targets from `config` on each call, so a test that edits `config` gets the new
  // list on restart.
  WatchTargets targets() { return watch_targets(parse_settings(config, t.root())); }
};

FileEvent ev(FileEventKind kind, const fs::path& path, const fs::path& dest = {}) {
  return FileEvent{kind, path, dest, false};
}

// Dropbox, Documents and the default Desktop connector make three watches; Desktop is watched
// without recursion, and the root's prune drops node_modules but keeps the `.in` inbox.
TEST(FileWatching, SchedulesRootsAndDefaultDesktop) {
  Fixture f;
  ASSERT_FALSE(f.watcher.start(f.targets()));
  ASSERT_EQ(f.made.size(), 1u);
  const FakeObserver& obs = *f.made[0];
  EXPECT_TRUE(obs.started);
  ASSERT_EQ(obs.watches.size(), 3u);  // the missing root is not watched
  const Watch* dropbox = obs.find(f.t / "Dropbox");
  ASSERT_NE(dropbox, nullptr);
  EXPECT_TRUE(dropbox->recursive);
  ASSERT_TRUE(dropbox->prune);
  EXPECT_TRUE(dropbox->prune(f.t / "Dropbox/p/node_modules"));
  EXPECT_FALSE(dropbox->prune(f.t / "Dropbox/p/.in"));
  const Watch* desktop = obs.find(f.t / "Desktop");
  ASSERT_NE(desktop, nullptr);
  EXPECT_FALSE(desktop->recursive);
  EXPECT_EQ(f.watcher.watch_count(), 3u);
}

// Trace: the inbox change scans (1), a source file and .git/index do not; a move into the inbox
// and an overflow scan again (3), the overflow also counting as lost; reminders.md asks only for
// reminders. On the desktop a hidden file and a plain modification count for nothing, while
// create, delete and a move from a hidden name each count (3).
TEST(FileWatching, EventsRequestTheirWork) {
  Fixture f;
  ASSERT_FALSE(f.watcher.start(f.targets()));
  const FakeObserver& obs = *f.made[0];
  const FileEventCallback& project = obs.find(f.t / "Dropbox")->cb;
  const FileEventCallback& desktop = obs.find(f.t / "Desktop")->cb;
  const fs::path repo = f.t / "Dropbox/acme/web";

  project(ev(FileEventKind::modified, repo / ".in/task.md"));
  project(ev(FileEventKind::created, repo / "src/main.cpp"));
  project(ev(FileEventKind::modified, repo / ".git/index"));
  EXPECT_EQ(f.counts.scan, 1);
  project(ev(FileEventKind::moved, repo / "draft.md", repo / ".in/draft.md"));  // into the inbox
  project(ev(FileEventKind::overflow, f.t / "Dropbox"));
  EXPECT_EQ(f.counts.scan, 3);
  EXPECT_EQ(f.counts.lost, 1);
  project(ev(FileEventKind::modified, f.t / "Dropbox/Apps/Ostrel/reminders.md"));
  EXPECT_EQ(f.counts.reminders, 1);
  EXPECT_EQ(f.counts.scan, 3);

  desktop(ev(FileEventKind::created, f.t / "Desktop/.hidden"));
  desktop(ev(FileEventKind::modified, f.t / "Desktop/old.txt"));
  EXPECT_EQ(f.counts.desktop, 0);
  desktop(ev(FileEventKind::created, f.t / "Desktop/new.txt"));
  desktop(ev(FileEventKind::deleted, f.t / "Desktop/new.txt"));
  desktop(ev(FileEventKind::moved, f.t / "Desktop/.part", f.t / "Desktop/done.pdf"));
  EXPECT_EQ(f.counts.desktop, 3);
}

// A move reports both ends as git paths, except that the lock-file rename yields only .git/index;
// object files report nothing, and inbox changes scan instead, the scan reading git itself.
TEST(FileWatching, ChangesThatScanNotAlsoRefreshGitFields) {
  Fixture f;
  ASSERT_FALSE(f.watcher.start(f.targets()));
  const FileEventCallback& project = f.made[0]->find(f.t / "Dropbox")->cb;
  const fs::path repo = f.t / "Dropbox/acme/web";

  project(ev(FileEventKind::modified, repo / "src/main.cpp"));
  project(ev(FileEventKind::moved, repo / ".git/index.lock", repo / ".git/index"));
  project(ev(FileEventKind::moved, repo / "a.txt", repo / "b.txt"));
  project(ev(FileEventKind::modified, repo / ".git/objects/ab/cd"));
  project(ev(FileEventKind::created, repo / ".in/task.md"));  // the scan reads git too
  project(ev(FileEventKind::moved, repo / "draft.md", repo / ".in/draft.md"));
  EXPECT_EQ(f.counts.git, (std::vector<fs::path>{repo / "src/main.cpp", repo / ".git/index",
                                                 repo / "a.txt", repo / "b.txt"}));
  EXPECT_EQ(f.counts.scan, 2);
}

// Runs the handler without a watcher: with `scan_path` set, inbox changes and both ends of a move
// into an inbox are asked for by path and `scan` stays 0, but an overflow still asks for the whole
// scan.
TEST(FileWatching, ScansAskForThePathsThatChangedAndLostEventsForAll) {
  Counts counts;
  std::vector<fs::path> paths;
  WatchRequests requests = counts.requests();
  requests.scan_path = [&paths](const fs::path& p) { paths.push_back(p); };
  const WatchedFiles files = watched_files_for_home("/h");
  const fs::path repo = "/h/Dropbox/acme/web";

  handle_project_event(ev(FileEventKind::modified, repo / ".in/task.md"), files, requests);
  handle_project_event(ev(FileEventKind::moved, "/h/Dropbox/a/.in/t.md", repo / ".in/t.md"),
                       files, requests);
  handle_project_event(ev(FileEventKind::modified, repo / "src/main.cpp"), files, requests);
  EXPECT_EQ(paths, (std::vector<fs::path>{repo / ".in/task.md", "/h/Dropbox/a/.in/t.md",
                                          repo / ".in/t.md"}));
  EXPECT_EQ(counts.scan, 0);
  handle_project_event(ev(FileEventKind::overflow, "/h/Dropbox"), files, requests);
  EXPECT_EQ(counts.scan, 1);
  EXPECT_EQ(paths.size(), 3u);
}

// Disabling the desktop connector and adding a recursive Downloads one must take effect on
// restart, which stops the first observer and builds a second; stop then leaves nothing running
// and no watches.
TEST(FileWatching, RestartUsesTheNewConnectors) {
  Fixture f;
  ASSERT_FALSE(f.watcher.start(f.targets()));
  f.t.dir("Downloads");
  f.config["folder_connectors"] = {
      {{"id", "desktop"}, {"path", (f.t / "Desktop").string()}, {"enabled", false}},
      {{"id", "downloads"}, {"path", (f.t / "Downloads").string()}, {"recursive", true}}};
  ASSERT_TRUE(f.watcher.restart(f.targets()));
  ASSERT_EQ(f.made.size(), 2u);
  EXPECT_TRUE(f.made[0]->stopped);
  const FakeObserver& obs = *f.made[1];
  EXPECT_EQ(obs.find(f.t / "Desktop"), nullptr);
  const Watch* downloads = obs.find(f.t / "Downloads");
  ASSERT_NE(downloads, nullptr);
  EXPECT_TRUE(downloads->recursive);
  f.watcher.stop();
  EXPECT_FALSE(f.watcher.running());
  EXPECT_EQ(f.watcher.watch_count(), 0u);
}

// The configured list replaces the default one, so only Dropbox and Documents are watched; the
// refused connector leaves Dropbox with the project handler, where a new file counts as no desktop
// change and an inbox file scans.
TEST(FileWatching, AConnectorOnAWatchRootIsRefusedAndTheRootStillWatched) {
  // A connector opens its folder to item operations: a whole watch root may not be one.
  Fixture f;
  f.config["folder_connectors"] = {{{"id", "box"}, {"path", (f.t / "Dropbox").string()}}};
  ASSERT_FALSE(f.watcher.start(f.targets()));
  const FakeObserver& obs = *f.made[0];
  ASSERT_EQ(obs.watches.size(), 2u);
  const Watch* root = obs.find(f.t / "Dropbox");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->recursive);
  root->cb(ev(FileEventKind::created, f.t / "Dropbox/new.txt"));
  root->cb(ev(FileEventKind::created, f.t / "Dropbox/p/.in/t.md"));
  EXPECT_EQ(f.counts.desktop, 0);
  EXPECT_EQ(f.counts.scan, 1);
}

}  // namespace
}  // namespace ostrel
