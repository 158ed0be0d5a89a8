#pragma once
// The router's reminders part: keeps the watcher's snapshot files in step with the reminders
// folder (file events, debounced, and a full re-read every `refresh_interval` seconds) and runs
// the mover when the watcher's trigger file appears. Its settings are re-read when the
// configuration file changes, so the dashboard's reminders page takes effect without a restart.
//
// Threads: everything runs on the caller's thread (the router's main loop) through start() and
// tick(); the folder observer's thread only marks the snapshot as stale.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/reminder_settings.h"
#include "platform/file_observer.h"
#include "platform/reminder_store.h"
#include "router/reminders_mover.h"
#include "router/reminders_sync.h"

namespace ostrel {

class RemindersService {
 public:
  using Clock = std::chrono::steady_clock;

  // `matches_project` tells whether a title names a known project, for the watcher's
  // "project-matching only" setting.
  RemindersService(std::filesystem::path config_path, std::filesystem::path inbox,
                   std::function<bool(const std::string& title)> matches_project = {});
  ~RemindersService();

  // Finishes an interrupted move, writes the snapshot and serves a waiting trigger. `pass_mutex`
  // keeps the mover apart from routing passes, which would otherwise file half-moved reminders.
  void start(std::mutex& pass_mutex);
  // Once a second from the main loop.
  void tick(std::mutex& pass_mutex);
  void stop();

 private:
  void apply_settings(const ReminderSyncSettings& settings);
  void reload_settings_if_changed();
  void watch_folder();
  void sync_now();

  std::filesystem::path config_path_;
  std::filesystem::path inbox_;
  std::filesystem::path trigger_;
  std::function<bool(const std::string&)> matches_project_;
  std::optional<std::filesystem::file_time_type> config_time_;
  ReminderSyncSettings settings_;
  std::filesystem::path folder_;
  std::shared_ptr<ReminderStore> store_;
  std::unique_ptr<RemindersSync> sync_;
  std::unique_ptr<RemindersMover> mover_;
  std::unique_ptr<FileObserver> observer_;
  bool folder_missing_logged_ = false;
  std::atomic<bool> stale_{true};
  std::atomic<Clock::rep> last_event_{0};
  Clock::time_point last_full_read_{};
};

}  // namespace ostrel
