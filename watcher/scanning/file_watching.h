#pragma once
// The observer's life: which trees are watched with which handler, and restarts.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_observer.h"
#include "watcher/scanning/discovery.h"
#include "watcher/scanning/folder_contents.h"
#include "watcher/scanning/scan_filter.h"

namespace ostrel {

// What the watching covers, read from the configuration when it starts.
struct WatchTargets {
  std::vector<std::filesystem::path> watch_roots;
  std::vector<FolderConnector> connectors;  // the configured list or the default one
  WatchedFiles files;
};
WatchTargets watch_targets(const WatcherSettings& settings);

// The work an accepted event asks for; each returns at once (a debouncer request).
struct WatchRequests {
  std::function<void()> scan;
  std::function<void()> desktop;
  std::function<void()> reminders;
  // A change that asks for no scan but may move the git fields of the repository holding `path`.
  std::function<void(const std::filesystem::path&)> git;
  // Events were lost: no change since can be trusted to have been reported.
  std::function<void()> lost;
  // A scan of what `path` touches only; without it, `scan`.
  std::function<void(const std::filesystem::path&)> scan_path;
};

// Events of one watched tree, for a watch root (project events) or a folder connector.
void handle_project_event(const FileEvent& event, const WatchedFiles& files,
                          const WatchRequests& requests);
void handle_desktop_event(const FileEvent& event, const WatchRequests& requests);

using ObserverFactory = std::function<std::unique_ptr<FileObserver>()>;

class FileWatcher {
 public:
  FileWatcher(WatchRequests requests, ObserverFactory factory);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Creates a new observer for the targets and starts it; an error text when it did not start.
  std::optional<std::string> start(const WatchTargets& targets);
  // Stops the observer and waits for its thread; nothing when none runs.
  void stop();
  // Stops, then starts with the new targets; a failure is logged and leaves the watching off.
  bool restart(const WatchTargets& targets);
  std::size_t watch_count() const;
  bool running() const;

 private:
  std::optional<std::string> start_locked(const WatchTargets& targets);

  WatchRequests requests_;
  ObserverFactory factory_;
  mutable std::mutex mutex_;  // guards observer_; start, stop and restart run one at a time
  std::unique_ptr<FileObserver> observer_;
};

}  // namespace ostrel
