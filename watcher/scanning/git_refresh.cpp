/*
 * Debounces file changes into per-repository git refreshes. note_change maps a path to the nearest
 * registry key above it and marks it; the background loop waits until a mark has been quiet long
 * enough or has waited too long, then refreshes git state through the cache and writes only
 * differing fields back through the hooks, broadcasting once per batch. mutex_ guards the marks,
 * the flags, the quiet period and the key index. start and stop gate new marks and set whether the
 * cache trusts file events; the destructor ends and joins the thread.
 */
#include "watcher/scanning/git_refresh.h"

#include <exception>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "watcher/scanning/scan_filter.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace fs = std::filesystem;

// The thread starts loop at once; with nothing marked it just waits.
GitRefresher::GitRefresher(Hooks hooks, UnwatchedFolder unwatched, GitLimits limits)
    : hooks_(std::move(hooks)), cache_(limits, std::move(unwatched)), thread_([this] { loop(); }) {}

GitRefresher::~GitRefresher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock before notifying so the loop cannot miss it; join then waits for any
    // batch in progress.
    ending_ = true;
    accepting_ = false;
  }
  wake_.notify_all();
  thread_.join();
}

void GitRefresher::set_quiet_period(Duration quiet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative quiet period is treated as zero.
  quiet_ = quiet.count() < 0 ? Duration(0) : quiet;
}

void GitRefresher::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  accepting_ = true;
  cache_.trust_file_events(true);
}

void GitRefresher::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  accepting_ = false;
  cache_.trust_file_events(false);
  // Pending marks are dropped, then the wait lasts until a running batch ends; the loop unlocks
  // during refresh, so the wait can proceed.
  marked_.clear();
  idle_.wait(lock, [this] { return !running_; });
}

void GitRefresher::note_lost_changes() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Resets trust to the current accepting state: trusted while started, not after stop.
  cache_.trust_file_events(accepting_);
}

// Runs with mutex_ held. The key set is rebuilt only when the registry pointer changes. The walk
// returns the deepest ancestor that is a key, e.g. /a/b/c.txt with key /a checks /a/b/c.txt, /a/b,
// then /a.
std::optional<std::string> GitRefresher::repository_of(const fs::path& path) {
  RegistryPtr registry = hooks_.registry ? hooks_.registry() : nullptr;
  if (!registry) return std::nullopt;
  if (registry != indexed_) {
    keys_.clear();
    for (const Registry::Entry& entry : registry->entries()) keys_.insert(entry.key);
    indexed_ = registry;
  }
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (keys_.count(p.string())) return p.string();
    // At the filesystem root the parent equals the path, so the walk ends there.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

void GitRefresher::note_change(const fs::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!accepting_) return;
  std::optional<std::string> key = repository_of(path);
  if (!key) return;
  const auto now = Clock::now();
  // first is kept from the first notice; later notices only move last.
  auto [it, fresh] = marked_.try_emplace(*key, Marked{now, now});
  if (!fresh) it->second.last = now;
  wake_.notify_all();
}

GitRefresher::Clock::time_point GitRefresher::due(const Marked& m) const {
  const auto quiet = std::chrono::duration_cast<Clock::duration>(quiet_);
  // A steady stream of notices keeps pushing last + quiet, but first + quiet × kMaxWaitPeriods
  // caps the wait; with quiet 2 s, a mark first at 0 s and last at 5 s is due at the earlier of 7
  // s and 2 s × kMaxWaitPeriods.
  return std::min(m.last + quiet, m.first + quiet * kMaxWaitPeriods);
}

void GitRefresher::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    if (marked_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<std::string> ready;
    for (auto it = marked_.begin(); it != marked_.end();) {
      const auto when = due(it->second);
      if (when <= now) {
        ready.push_back(it->first);
        // Erased before refreshing, so a change arriving during the refresh marks the key again.
        it = marked_.erase(it);
      } else {
        next = std::min(next, when);
        ++it;
      }
    }
    if (ready.empty()) {
      // Sleeps until the earliest mark is due or a new notice wakes it.
      wake_.wait_until(lock, next);
      continue;
    }
    // running_ lets stop wait for this batch; unlocking keeps note_change from blocking on git
    // work.
    running_ = true;
    lock.unlock();
    bool changed = false;
    try {
      auto hold = hold_for_scan();
      // refresh is called first so every key is refreshed even after one reports a change.
      for (const std::string& key : ready) changed = refresh(key) || changed;
    } catch (const std::exception& e) {
      log_error(std::string("Error refreshing git state: ") + e.what());
    }
    // One broadcast per batch, only when some record changed.
    if (changed && hooks_.broadcast) hooks_.broadcast();
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
}

bool GitRefresher::refresh(const std::string& key) {
  RegistryPtr registry = hooks_.registry ? hooks_.registry() : nullptr;
  if (!registry) return false;
  const RepoRecord* record = registry->find(key);
  if (!record || record->empty()) return false;
  // Uses the record's path field, or the key when it has none.
  const GitState state = cache_.refresh(json_string(*record, "path", key));
  ojson fields = git_fields(state);
  fields["git_repo"] = state.repo;

  bool same = true;
  // Stops at the first field that is missing or differs; if none differs, nothing is written.
  for (auto it = fields.begin(); it != fields.end() && same; ++it) {
    const ojson* now = record->get(it.key());
    same = now && *now == it.value();
  }
  if (same) return false;
  // Without an update hook, nothing is written and false is returned.
  return hooks_.update_record && hooks_.update_record(key, [&fields](ojson& r) {
    for (auto it = fields.begin(); it != fields.end(); ++it) r[it.key()] = it.value();
  });
}

std::shared_ptr<GitRefresher> make_git_refresher(VarnholtService& service) {
  GitRefresher::Hooks hooks;
  hooks.registry = [&service] { return service.projects(); };
  hooks.update_record = [&service](const std::string& key,
                                   const std::function<void(ojson&)>& change) {
    return service.update_project_record(key, change);
  };
  hooks.broadcast = [&service] { service.broadcast_update(); };
  auto refresher = std::make_shared<GitRefresher>(
      std::move(hooks), [files = watched_files_for_home(home_dir())](const fs::path& dir) {
        return project_watch_prunes(dir, files);
      });
  refresher->set_quiet_period(
      GitRefresher::Duration(json_number(service.config(), "debounce_seconds", 2)));
  return refresher;
}

// Keeps cached git states only for the paths the registry still lists.
void forget_unlisted_git_states(GitStateCache& cache, const Registry& registry) {
  std::vector<std::string> paths;
  for (const auto& [key, record] : registry.items()) {
    paths.push_back(json_string(record, "path", key));
  }
  cache.retain(paths);
}

}  // namespace ostrel
