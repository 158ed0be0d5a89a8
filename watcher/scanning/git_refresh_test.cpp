/*
 * Tests the git refresher against real repositories that git builds in a temporary tree. The
 * fixture makes two committed repositories and stores their clean git fields in a registry store.
 * It then starts a refresher with a short quiet period, whose hooks publish into that store and
 * count broadcasts. Each test writes files, reports them through note_change(), waits by polling
 * the broadcast count and then inspects the records. Together the tests cover which record is
 * refreshed, a scan's hold, the cap for a folder that never settles, stop and start, and
 * forgetting cached states.
 */
#include "watcher/scanning/git_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/process.h"
#include "watcher/project_detector/git_test_util.h"
#include "watcher/scanning/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `condition` every 10 ms until it holds or `limit` passes. The last check after the loop
// lets a condition that turns true right at the deadline still count.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// `first` is copied before `args` is moved, so a failure message can still name the git
// subcommand.
void git(const fs::path& dir, std::vector<std::string> args) {
  std::string first = args.front();
  ASSERT_TRUE(testing_support::run_git(dir, std::move(args)).ok()) << first;
}

// Two repositories in a registry whose records hold the fields of a clean read, and a refresher
// with a short quiet period publishing into it.
struct Fixture {
  testing::TempTree t;
  RegistryStore store;
  std::atomic<int> broadcasts{0};
  std::unique_ptr<GitRefresher> refresher;
  fs::path web = t / "Code/acme/web";
  fs::path api = t / "Code/acme/api";

  Fixture() {
    ojson registry = ojson::object();
    for (const fs::path& repo : {web, api}) {
      // TempTree::file takes a path relative to its root, hence fs::relative of the absolute
      // repository path.
      t.file(fs::relative(repo / "a.txt", t.root()).string(), "a\n");
      git(repo, {"init", "-q", "-b", "main"});
      git(repo, {"add", "-A"});
      git(repo, {"commit", "-q", "-m", "first"});
      ojson record = {{"path", repo.string()}, {"git_repo", true}};
      // Each record starts with exactly the fields a fresh read gives, so refreshing an unchanged
      // repository finds nothing to publish.
      record.update(git_fields(read_git_state(repo)));
      registry[repo.string()] = record;
    }
    store.replace(std::make_shared<const Registry>(Registry::from_json(registry)));
    GitRefresher::Hooks hooks;
    hooks.registry = [this] { return store.get(); };
    hooks.update_record = [this](const std::string& key, const std::function<void(ojson&)>& f) {
      return store.update_record(key, f);
    };
    hooks.broadcast = [this] { ++broadcasts; };
    refresher = std::make_unique<GitRefresher>(std::move(hooks));
    // With 50 ms of quiet, a refresh falls due soon enough for the waits below.
    refresher->set_quiet_period(50ms);
    refresher->start();
  }
  ojson record(const fs::path& repo) { return store.get()->find(repo.string())->to_json(); }
};

TEST(GitRefresh, AChangeInARepositoryRefreshesOnlyItsRecord) {
  Fixture f;
  const RegistryPtr before = f.store.get();
  f.t.file("Code/acme/web/src/new.py", "x\n");
  f.t.file("Code/acme/web/a.txt", "changed\n");
  f.refresher->note_change(f.web / "src/new.py");
  f.refresher->note_change(f.web / "a.txt");
  // Both changes land in the same repository within one quiet period, so they share one mark and
  // give one refresh and one broadcast.
  ASSERT_TRUE(eventually([&] { return f.broadcasts == 1; }));
  const ojson web = f.record(f.web);
  EXPECT_EQ(web["git_dirty"], true);
  // Two changed entries: the untracked src/new.py and the modified a.txt.
  EXPECT_EQ(web["git_changed"], 2);
  EXPECT_EQ(f.record(f.api), before->find(f.api.string())->to_json());
  // update_record publishes a changed copy, so the snapshot taken before keeps web's old fields.
  EXPECT_EQ(before->find(f.web.string())->at("git_dirty"), false);  // the old snapshot stays whole

  // A change that leaves the fields as they are publishes nothing; one outside every repository
  // is not read at all.
  const RegistryPtr settled = f.store.get();
  f.refresher->note_change(f.api / "a.txt");
  f.refresher->note_change(f.t / "Code/acme/notes.txt");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.broadcasts, 1);
  EXPECT_EQ(f.store.get(), settled);
  // The fixture read its states directly, so the cache counts only web's refresh and api's read;
  // notes.txt lies in no repository and is never read.
  EXPECT_EQ(f.refresher->cache().reads(), 2u);
}

TEST(GitRefresh, AScanInProgressHoldsTheRefreshBack) {
  Fixture f;
  f.t.file("Code/acme/web/b.txt", "new\n");
  {
    // While this lock is held, web's mark waits unpublished; releasing it at the end of the block
    // lets the refresh go through.
    auto scanning = f.refresher->hold_for_scan();
    f.refresher->note_change(f.web / "b.txt");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(f.record(f.web)["git_dirty"], false);
  }
  ASSERT_TRUE(eventually([&] { return f.broadcasts == 1; }));
  // b.txt is the one untracked file.
  EXPECT_EQ(f.record(f.web)["git_changed"], 1);
}

TEST(GitRefresh, ARepositoryThatNeverSettlesIsStillRefreshed) {
  Fixture f;
  // Changes every 20 ms keep pushing the last change forward, so only the kMaxWaitPeriods cap lets
  // a refresh run, 5 × 200 ms after the first change. The loop stops at the first broadcast, and
  // the check confirms exactly one.
  f.refresher->set_quiet_period(200ms);
  f.t.file("Code/acme/web/busy.txt", "x\n");
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (f.broadcasts == 0 && std::chrono::steady_clock::now() < end) {
    f.refresher->note_change(f.web / "busy.txt");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(f.broadcasts, 1);
}

TEST(GitRefresh, StoppedItDropsAndIgnoresChanges) {
  Fixture f;
  f.t.file("Code/acme/web/c.txt", "new\n");
  // A 200 ms quiet period makes sure stop() comes before the mark falls due.
  f.refresher->set_quiet_period(200ms);
  f.refresher->note_change(f.web / "c.txt");
  f.refresher->stop();
  // This change comes after stop() and must be ignored, just as the dropped mark must not refresh.
  f.refresher->note_change(f.web / "c.txt");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(f.broadcasts, 0);
  // After start, changes count again, and c.txt, still on disk, makes web dirty.
  f.refresher->start();
  f.refresher->note_change(f.web / "c.txt");
  EXPECT_TRUE(eventually([&] { return f.broadcasts == 1; }));
}

TEST(GitRefresh, ForgetsStatesOfRepositoriesNoLongerListed) {
  Fixture f;
  GitStateCache& cache = f.refresher->cache();
  cache.get(f.web);
  cache.get(f.api);
  ojson only_web = ojson::object();
  only_web[f.web.string()] = f.record(f.web);
  // The only registry left lists web, so api's cached state is dropped.
  forget_unlisted_git_states(cache, Registry::from_json(only_web));
  cache.get(f.web);
  // Web's state was kept, so getting it again reads nothing.
  EXPECT_EQ(cache.reads(), 2u);
  cache.get(f.api);
  // Api's state was forgotten, so it is read again.
  EXPECT_EQ(cache.reads(), 3u);
}

}  // namespace
}  // namespace ostrel
