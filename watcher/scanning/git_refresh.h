#pragma once
// Keeps the registry's git fields true between scans, without scanning. A change in a repository's
// work tree, or in its .git index, HEAD, config or refs, marks that repository; one quiet period
// after its last change (and at most kMaxWaitPeriods quiet periods after its first, so a folder
// that never settles is still reported) its git state is read afresh. When the fields differ from
// its record, a changed registry copy is published and one update pushed.
//
// Threads: note_change() is called from the observer's thread and returns at once; reads run on the
// refresher's own thread. A full scan holds hold_for_scan() while it runs, so a refresh never
// publishes into a registry that the scan is about to replace, and the scan reads the states the
// refreshes left in the cache.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "core/json.h"
#include "watcher/project_detector/git_state_cache.h"
#include "watcher/registry.h"

namespace ostrel {

class VarnholtService;

class GitRefresher {
 public:
  struct Hooks {
    std::function<RegistryPtr()> registry;
    // Publishes a copy with `change` applied to the record under `key`; false when absent.
    std::function<bool(const std::string& key, const std::function<void(ojson&)>& change)>
        update_record;
    std::function<void()> broadcast;  // pushes one update; returns at once
  };
  using Duration = std::chrono::duration<double>;
  static constexpr int kMaxWaitPeriods = 5;

  // `unwatched`: the folders whose changes the file watcher does not report.
  explicit GitRefresher(Hooks hooks, UnwatchedFolder unwatched = hidden_folder,
                        GitLimits limits = {});
  ~GitRefresher();
  GitRefresher(const GitRefresher&) = delete;
  GitRefresher& operator=(const GitRefresher&) = delete;

  GitStateCache& cache() { return cache_; }
  void set_quiet_period(Duration quiet);
  // Takes changes from now on; the cache trusts them to report files written in place.
  void start();
  // Drops marked repositories, ignores changes until the next start, and waits for a running
  // refresh to end.
  void stop();
  // Changes were lost (the watcher's queue overflowed): the next scan checks every stored state
  // by all its entries.
  void note_lost_changes();
  // A change at `path` below a watch root (the caller has filtered it); nothing when the path lies
  // in no repository of the registry.
  void note_change(const std::filesystem::path& path);
  std::unique_lock<std::mutex> hold_for_scan() { return std::unique_lock<std::mutex>(scan_mutex_); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Marked {
    Clock::time_point first;
    Clock::time_point last;
  };

  void loop();
  std::optional<std::string> repository_of(const std::filesystem::path& path);
  Clock::time_point due(const Marked& m) const;
  // Reads one repository afresh; true when its record changed.
  bool refresh(const std::string& key);

  Hooks hooks_;
  GitStateCache cache_;
  std::mutex scan_mutex_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable idle_;
  Duration quiet_{2.0};
  bool accepting_ = false;
  bool running_ = false;
  bool ending_ = false;
  std::map<std::string, Marked> marked_;  // registry key -> its marks
  RegistryPtr indexed_;                   // the registry whose keys are in `keys_`
  std::unordered_set<std::string> keys_;
  std::thread thread_;
};

// A refresher wired to the service's registry and broadcast, with its quiet period
// (`debounce_seconds`).
std::shared_ptr<GitRefresher> make_git_refresher(VarnholtService& service);

// Forgets the cached states of repositories that are no longer in `registry`.
void forget_unlisted_git_states(GitStateCache& cache, const Registry& registry);

}  // namespace ostrel
