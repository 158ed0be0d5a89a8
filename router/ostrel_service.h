#pragma once
// The router service: watches the primary inbox and routes it on changes, on a timer and on
// request, one pass at a time.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/json.h"
#include "platform/platform.h"
#include "router/inbox_event_handler.h"
#include "router/inbox_router.h"
#include "router/reminders_service.h"

namespace ostrel {

class OstrelService {
 public:
  explicit OstrelService(Platform platform, std::filesystem::path config_path = {});
  ~OstrelService();

  // Reads the configuration file merged over the defaults.
  ojson load_config();
  // One routing pass, unless routing is paused. Passes never overlap.
  void sync_once();
  // Acts on a control signal; safe to call from a signal handler (it only sets flags).
  void signal_handler(int signum);
  // Starts up and runs the loop until SIGINT; returns the exit status.
  int run();

 private:
  void run_pass(bool even_if_paused);
  void publish_pid();
  void build_router();
  void start_watcher();
  void main_loop();
  void shut_down();

  Platform platform_;
  std::filesystem::path config_path_;
  std::filesystem::path pid_file_;
  ojson config_;
  std::atomic<bool> running_{true};
  std::atomic<bool> stopped_by_user_{false};
  std::atomic<bool> sync_requested_{false};
  std::atomic<bool> reload_filters_requested_{false};
  std::mutex pass_mutex_;
  std::unique_ptr<InboxRouter> router_;
  std::unique_ptr<InboxEventHandler> handler_;
  std::unique_ptr<FileObserver> observer_;
  std::unique_ptr<RemindersService> reminders_;  // syncer and mover
};

}  // namespace ostrel
