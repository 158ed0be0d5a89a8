/*
 * Runs the inbox routing service: run() writes the process id file, builds the router, starts the
 * reminders service and the directory watcher, makes one pass, then loops until SIGINT clears
 * running_. Signal handlers reach the object through a file-level pointer and only set atomic
 * flags, which the loop polls about once a second: SIGUSR1 becomes a pass, SIGHUP a filter reload,
 * and five quiet minutes a sweep. Every routing pass takes pass_mutex_, which the reminders
 * service is also given. shut_down() ends run() and runs again from the destructor.
 */
#include "router/ostrel_service.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/router_control.h"
#include "router/router_config.h"

namespace ostrel {

namespace {

// Five minutes without a signal-driven pass or sweep starts a sweep; watcher-driven passes do not
// reset this timer.
constexpr auto kSweepInterval = std::chrono::seconds(300);
// Sleep per loop iteration, so a flag set by a signal is acted on about one tick later at most.
constexpr auto kTick = std::chrono::seconds(1);

// Set in run() and cleared only by the same object's destructor; signals that arrive while it is
// null are ignored.
OstrelService* g_service = nullptr;

// Has C linkage so it can be stored as the sigaction handler.
extern "C" void on_signal(int signum) {
  if (g_service) g_service->signal_handler(signum);
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGTERM keeps its default: the process ends at once.
  for (int signum : {SIGUSR1, SIGHUP, SIGINT}) sigaction(signum, &action, nullptr);
}

// Pause is the presence of a marker file, checked anew on every pass, so it takes effect without a
// restart.
bool routing_paused() {
  return entry_exists(inbox_routing_pause_marker(home_dir()));
}

}  // namespace

OstrelService::OstrelService(Platform platform, std::filesystem::path config_path)
    : platform_(std::move(platform)),
      config_path_(config_path.empty() ? default_router_config_path() : std::move(config_path)) {
  config_ = load_config();
}

OstrelService::~OstrelService() {
  shut_down();
  // Cleared only if it still points here, so another service's registration is left alone.
  if (g_service == this) g_service = nullptr;
}

ojson OstrelService::load_config() {
  return load_router_config(config_path_);
}

// Runs in signal context, so it only stores to atomic flags; the main loop does the actual work.
void OstrelService::signal_handler(int signum) {
  switch (signum) {
    case SIGUSR1:
      sync_requested_ = true;
      break;
    case SIGHUP:
      reload_filters_requested_ = true;
      break;
    case SIGINT:
      stopped_by_user_ = true;
      running_ = false;
      break;
    default:
      break;
  }
}

void OstrelService::sync_once() {
  run_pass(/*even_if_paused=*/false);
}

void OstrelService::run_pass(bool even_if_paused) {
  // Held for the whole pass, so the watcher, the timer sweep and signal-driven passes run one at a
  // time.
  std::lock_guard<std::mutex> lock(pass_mutex_);
  if (routing_paused() && !even_if_paused) {
    log_message(LogLevel::debug, "Importing paused, skipping sync");
    return;
  }
  // A failed build_router() leaves router_ null; every pass then returns without doing anything.
  if (!router_) return;
  try {
    FileRouteResult result = router_->route_files();
    if (!result.error.empty()) {
      log_error("Error during file routing: " + result.error);
    } else if (result.moved > 0) {
      log_info("Inbox routing: " + std::to_string(result.moved) + " files moved");
    }
  } catch (const std::exception& e) {
    log_error("Error during file routing: " + std::string(e.what()));
  }
}

void OstrelService::build_router() {
  try {
    router_ = std::make_unique<InboxRouter>(config_);
    InboxRoutingSettings settings = inbox_routing_settings(config_);
    if (settings.enabled) {
      log_info("Inbox routing enabled, watching: " + settings.inbox_dir);
    } else {
      log_info("Inbox routing disabled");
    }
  } catch (const std::exception& e) {
    // Also drops a router that was built if reading the settings threw afterwards, so the service
    // runs with no router.
    router_.reset();
    log_error("Failed to initialize inbox router: " + std::string(e.what()));
  }
}

void OstrelService::start_watcher() {
  // A missing inbox skips only the watcher; the sweep and signal-driven passes still run.
  std::filesystem::path inbox = expand_user(inbox_routing_settings(config_).inbox_dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(inbox, ec)) {
    log_warning("Inbox directory does not exist: " + inbox.string());
    return;
  }
  // Watcher events lead to sync_once(), so event-driven passes honour the pause marker and the
  // pass mutex.
  handler_ = std::make_unique<InboxEventHandler>([this] { sync_once(); });
  observer_ = platform_.file_observers();
  // The callback holds a raw pointer; shut_down() stops the observer before resetting handler_, so
  // the handler outlives every callback.
  InboxEventHandler* handler = handler_.get();
  observer_->schedule(inbox, /*recursive=*/false,
                      [handler](const FileEvent& event) { handler->on_event(event); });
  if (!observer_->start()) {
    log_error("Could not start watching inbox directory: " + inbox.string());
    observer_.reset();
    return;
  }
  log_info("Watching inbox directory for changes: " + inbox.string());
}

void OstrelService::main_loop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_sweep = Clock::now();
  while (running_) {
    // exchange(false) reads and clears in one step, so a signal arriving at the same moment is
    // either handled now or left set for the next iteration.
    if (reload_filters_requested_.exchange(false)) {
      log_info("Received reload signal (SIGHUP)");
      if (router_) router_->reload_filters();
    }
    if (sync_requested_.exchange(false)) {
      log_info("Received sync signal (SIGUSR1)");
      // "Route now" from the dashboard: one pass although routing is paused.
      bool requested = take_route_now_request(route_now_request_file(home_dir()));
      if (requested && routing_paused()) log_info("Routing once on request while paused");
      // A taken request forces the pass even while paused; without one this behaves like
      // sync_once().
      run_pass(requested);
      last_sweep = Clock::now();
    }
    if (Clock::now() - last_sweep >= kSweepInterval) {
      log_message(LogLevel::debug, "Running safety-net sweep");
      sync_once();
      last_sweep = Clock::now();
    }
    if (reminders_) reminders_->tick(pass_mutex_);
    // Skips the final sleep when SIGINT came during this iteration.
    if (!running_) break;
    std::this_thread::sleep_for(kTick);
  }
}

int OstrelService::run() {
  log_info("Starting Ostrel Service (inbox routing, event-driven)");
  // Set before the handlers are installed, so the first delivered signal already finds the
  // service.
  g_service = this;
  install_handlers();
  publish_pid();
  build_router();
  try {
    // Before the first routing pass: an interrupted move must finish before its files are routed.
    reminders_ = std::make_unique<RemindersService>(
        config_path_, expand_user(inbox_routing_settings(config_).inbox_dir),
        [this](const std::string& title) {
          return router_ && router_->matcher().match(title, "").has_value();
        });
    reminders_->start(pass_mutex_);
  } catch (const std::exception& e) {
    reminders_.reset();
    log_error("Reminders syncing failed to start: " + std::string(e.what()));
  }
  start_watcher();
  try {
    // The first pass picks up files that arrived while the service was not running.
    sync_once();
    main_loop();
    if (stopped_by_user_) log_info("Service stopped by user");
  } catch (const std::exception& e) {
    log_error("Service error: " + std::string(e.what()));
  }
  shut_down();
  return 0;
}

// The watcher finds this process through the file (and checks it before signalling).
void OstrelService::publish_pid() {
  take_route_now_request(route_now_request_file(home_dir()));  // left by an earlier run
  pid_file_ = router_pid_file(home_dir());
  // On failure the path is cleared so shut_down() does not try to remove the file.
  if (auto err = write_pid_file(pid_file_, ::getpid())) {
    log_warning("Could not write the process id file: " + *err);
    pid_file_.clear();
  }
}

void OstrelService::shut_down() {
  running_ = false;
  // Removes the file only while it still holds this process's id.
  if (!pid_file_.empty()) remove_pid_file_if_ours(pid_file_, ::getpid());
  pid_file_.clear();
  // Stopped before handler_ is reset, so no event callback can reach a destroyed handler.
  if (observer_) observer_->stop();
  observer_.reset();
  handler_.reset();  // drops a pending pass, waits for a running one
  if (reminders_) reminders_->stop();
}

}  // namespace ostrel
