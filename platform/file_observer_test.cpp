/*
 * Exercises the file observer on real temporary folders: each test schedules a root with a
 * Recorder's callback, starts the observer, changes files on disk, then waits for matching events
 * and watch counts. The Recorder's event list is shared between the callback and the test thread,
 * so every access takes its mutex, and each new event wakes waiters through its condition
 * variable. The fixture makes base, root and outside folders under a unique mkdtemp name. On
 * teardown it destroys the observer before removing them.
 */
#include "platform/file_observer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Collects events; tests wait for a condition on them (with a generous deadline so a fault fails
// instead of hanging).
class Recorder {
 public:
  // The returned lambda keeps a raw pointer to this Recorder, so the Recorder must outlive every
  // call to it; in the fixture recorder_ is declared before observer_, so it is destroyed after
  // the observer.
  FileEventCallback callback() {
    return [this](const FileEvent& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
      // Notifying while holding the lock means a waiter re-checks its predicate only after the
      // event is in the list.
      cv_.notify_all();
    };
  }

  bool wait_for(const std::function<bool(const std::vector<FileEvent>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs under the lock on each wake-up; the result is false if it still fails
    // after 10 seconds, so a missing event fails the test instead of hanging it.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done(events_); });
  }

  bool wait_event(FileEventKind kind, const fs::path& path, const fs::path& dest = {}) {
    // An empty dest matches any destination, so only moves need to name one.
    return wait_for([&](const std::vector<FileEvent>& all) { return has(all, kind, path, dest); });
  }

  // Looks only at what has arrived so far, without waiting; tests call it after waiting for some
  // other event.
  bool seen(FileEventKind kind, const fs::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return has(events_, kind, path, {});
  }

  // True only for events strictly below dir: for dir root/sub, root/sub/x gives "x" (true),
  // root/sub itself gives "." (false), and root/other gives "../other" (false).
  bool seen_under(const fs::path& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
      auto rel = e.path.lexically_relative(dir);
      if (!rel.empty() && rel != "." && *rel.begin() != "..") return true;
    }
    return false;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  static bool has(const std::vector<FileEvent>& all, FileEventKind kind, const fs::path& path,
                  const fs::path& dest) {
    for (const auto& e : all) {
      if (e.kind == kind && e.path == path && (dest.empty() || e.dest_path == dest)) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<FileEvent> events_;
};

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next step; an existing file is truncated, which tests use to cause a modification.
void write_file(const fs::path& p, const std::string& text = "x") {
  std::ofstream(p) << text;
}

class FileObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "observer-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so tmpl then holds the created
    // folder's name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    // The observer goes first, so removing the folders happens with no observer left.
    observer_.reset();
    fs::remove_all(base_);
  }

  // Waits until the observer holds `n` watches.
  bool wait_watches(std::size_t n) {
    // The predicate ignores the events, and the wait wakes only on a new event; if the count
    // changes with no later event, the wait runs out, and the second check still accepts a count
    // reached by then.
    return recorder_.wait_for([&](const auto&) { return observer_->watch_count() == n; }) ||
           observer_->watch_count() == n;
  }

  fs::path base_, root_, outside_;
  Recorder recorder_;
  // Built per fixture instance, so each test starts with a fresh observer that has no roots.
  std::unique_ptr<FileObserver> observer_ = make_file_observer();
};

TEST_F(FileObserverTest, ReportsFilesInFoldersMadeInOneBurst) {
  observer_->schedule(root_, true, recorder_.callback());
  ASSERT_TRUE(observer_->start());
  // All three folders and then the file appear in quick succession, possibly before a watch on a
  // exists, yet the file and the deepest folder must still be reported.
  fs::create_directories(root_ / "a/b/c");
  write_file(root_ / "a/b/c/note.md");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "a/b/c/note.md"));
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "a/b/c"));
  EXPECT_EQ(observer_->watch_count(), 4u);  // root, a, b, c

  // The new deepest folder is watched for later changes too.
  write_file(root_ / "a/b/c/note.md", "changed");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::modified, root_ / "a/b/c/note.md"));
}

TEST_F(FileObserverTest, MovesInOutAndWithin) {
  fs::create_directories(root_ / "sub");
  observer_->schedule(root_, true, recorder_.callback());
  ASSERT_TRUE(observer_->start());

  write_file(outside_ / "in.txt");
  // A move in from an unwatched folder is expected as a creation at its new path.
  fs::rename(outside_ / "in.txt", root_ / "in.txt");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "in.txt"));

  fs::rename(root_ / "in.txt", root_ / "sub/renamed.txt");
  // A move between two watched folders is expected as one moved event carrying both paths.
  EXPECT_TRUE(
      recorder_.wait_event(FileEventKind::moved, root_ / "in.txt", root_ / "sub/renamed.txt"));

  fs::rename(root_ / "sub/renamed.txt", outside_ / "gone.txt");
  // A move out to an unwatched folder is expected as a deletion of its old path.
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::deleted, root_ / "sub/renamed.txt"));

  // A whole tree moved in: its contents are reported and its folders watched.
  fs::create_directories(outside_ / "tree/inner");
  write_file(outside_ / "tree/inner/old.txt");
  fs::rename(outside_ / "tree", root_ / "tree");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "tree"));
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "tree/inner/old.txt"));
  write_file(root_ / "tree/inner/new.txt");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "tree/inner/new.txt"));
  EXPECT_EQ(observer_->watch_count(), 4u);  // root, sub, tree, tree/inner

  // A folder moved within the tree keeps its watches under the new name.
  fs::rename(root_ / "tree", root_ / "sub/tree2");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::moved, root_ / "tree", root_ / "sub/tree2"));
  write_file(root_ / "sub/tree2/inner/later.txt");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "sub/tree2/inner/later.txt"));

  // Moved out: its watches go.
  fs::rename(root_ / "sub/tree2", outside_ / "tree2");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::deleted, root_ / "sub/tree2"));
  // Only root and sub remain once tree2 and its inner folder have left.
  EXPECT_EQ(observer_->watch_count(), 2u);
}

TEST_F(FileObserverTest, DeletedFoldersDropTheirWatches) {
  fs::create_directories(root_ / "a/b");
  write_file(root_ / "a/b/f.txt");
  observer_->schedule(root_, true, recorder_.callback());
  ASSERT_TRUE(observer_->start());
  // root, a and a/b were found by the initial scan at start.
  EXPECT_EQ(observer_->watch_count(), 3u);

  fs::remove_all(root_ / "a");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::deleted, root_ / "a/b/f.txt"));
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::deleted, root_ / "a"));
  // Waited for, since the watch count may drop only after the deletion events arrive.
  EXPECT_TRUE(wait_watches(1));

  // The watched root itself going is reported too.
  fs::remove_all(root_);
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::deleted, root_));
  EXPECT_TRUE(wait_watches(0));
}

TEST_F(FileObserverTest, PrunedFoldersGetNoWatches) {
  fs::create_directories(root_ / "node_modules/pkg/lib");
  fs::create_directories(root_ / "src/deep");
  auto prune = [](const fs::path& dir) { return dir.filename() == "node_modules"; };
  observer_->schedule(root_, true, recorder_.callback(), prune);
  ASSERT_TRUE(observer_->start());
  // node_modules is pruned, so neither it nor pkg nor lib gets a watch.
  EXPECT_EQ(observer_->watch_count(), 3u);  // root, src, src/deep

  fs::create_directories(root_ / "fresh/node_modules/x/y");
  write_file(root_ / "fresh/node_modules/x/y/f.js");
  write_file(root_ / "fresh/marker");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "fresh/marker"));
  // The pruned folder's own creation is still reported as an entry of fresh, but nothing inside it
  // is.
  EXPECT_TRUE(recorder_.seen(FileEventKind::created, root_ / "fresh/node_modules"));
  EXPECT_FALSE(recorder_.seen_under(root_ / "fresh/node_modules"));
  EXPECT_EQ(observer_->watch_count(), 4u);

  // A folder renamed to a pruned name loses its watches.
  fs::rename(root_ / "src", root_ / "fresh/node_modules/src");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::deleted, root_ / "src"));
  // Moving src under a pruned folder is expected as a deletion, and both src and src/deep lose
  // their watches.
  EXPECT_EQ(observer_->watch_count(), 2u);  // root, fresh
}

TEST_F(FileObserverTest, SingleFolderWatchSeesOnlyDirectEntries) {
  fs::create_directories(root_ / "sub");
  observer_->schedule(root_, false, recorder_.callback());
  ASSERT_TRUE(observer_->start());
  EXPECT_EQ(observer_->watch_count(), 1u);
  write_file(root_ / "sub/hidden.txt");
  fs::create_directories(root_ / "newdir");
  write_file(root_ / "newdir/also-hidden.txt");
  write_file(root_ / "direct.txt");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "direct.txt"));
  // The new folder is reported as a direct entry, but it gets no watch, so the file inside it
  // stays unseen.
  EXPECT_TRUE(recorder_.seen(FileEventKind::created, root_ / "newdir"));
  EXPECT_FALSE(recorder_.seen_under(root_ / "sub"));
  EXPECT_FALSE(recorder_.seen_under(root_ / "newdir"));
  EXPECT_EQ(observer_->watch_count(), 1u);
}

TEST_F(FileObserverTest, RestartsAfterStopAndAcceptsRootsWhileRunning) {
  ASSERT_TRUE(observer_->start());
  // A root scheduled after start is picked up while running.
  observer_->schedule(root_, true, recorder_.callback());
  write_file(root_ / "one.txt");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "one.txt"));

  observer_->stop();
  // Stopping drops every watch, yet keeps the scheduled roots for the next start.
  EXPECT_EQ(observer_->watch_count(), 0u);
  write_file(root_ / "while-stopped.txt");

  ASSERT_TRUE(observer_->start());
  EXPECT_EQ(observer_->watch_count(), 1u);
  write_file(root_ / "two.txt");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "two.txt"));
  // Changes made while stopped are not replayed on restart.
  EXPECT_FALSE(recorder_.seen(FileEventKind::created, root_ / "while-stopped.txt"));
  observer_->stop();
  observer_->stop();  // a second stop is harmless
}

TEST_F(FileObserverTest, LostEventsComeAsOverflowForEachRoot) {
  long queue_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  // Skipped when the limit cannot be read (0) or is too large to flood in reasonable time.
  if (queue_limit <= 0 || queue_limit > 1000000) GTEST_SKIP() << "queue limit " << queue_limit;
  fs::path other = base_ / "other";
  fs::create_directories(other);
  Recorder other_events;
  observer_->schedule(root_, true, recorder_.callback());
  observer_->schedule(other, false, other_events.callback());
  write_file(root_ / "a");
  write_file(root_ / "b");
  // Before start nothing reads the queue; alternating changes are not merged by the kernel.
  for (long i = 0; i < queue_limit + 10; ++i) {
    ::chmod((root_ / (i % 2 ? "a" : "b")).c_str(), i % 4 < 2 ? 0644 : 0600);
  }
  // The loop wrote queue_limit + 10 changes; for i = 0..3 it sets b 0644, a 0644, b 0600, a 0600,
  // so each file keeps alternating mode and no two queued changes are identical.
  ASSERT_TRUE(observer_->start());
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::overflow, root_));
  // The overflow also reaches the single-folder root, though nothing changed in it.
  EXPECT_TRUE(other_events.wait_event(FileEventKind::overflow, other));
  // Watching goes on after an overflow.
  write_file(root_ / "after.txt");
  EXPECT_TRUE(recorder_.wait_event(FileEventKind::created, root_ / "after.txt"));
}

}  // namespace
}  // namespace ostrel
