/*
 * Runs the watcher service around one asio io_context (the loop), which carries connections,
 * broadcasts, signals and a one-second tick, beside a four-thread pool that runs the first scan,
 * periodic rescans and worker follow-ups. Every scan runs through full_scan or rescan_paths under
 * scan_mutex_ and ends in publish_scan, which swaps the registry, tells the listeners, and either
 * writes the registry file or leaves it for scan_cycle to save. run() first serves the last saved
 * registry, then starts the first scan on a worker. stop() clears running_ and posts shut_down to
 * the loop; once the loop returns, run() stops the watcher, the debouncers and the pool, then
 * saves any registry not yet written.
 */
#include "watcher/varnholt_service.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/log.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "watcher/http_static.h"
#include "watcher/json_text.h"
#include "watcher/server.h"
#include "watcher/stale_temporaries.h"

namespace ostrel {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Size of the pool that the Server gets for its blocking requests and that post_to_worker jobs
// share, the first scan and periodic rescans among them.
constexpr std::size_t kWorkerThreads = 4;

// Wall-clock seconds since the epoch; periodic_tick compares this against last_scan_time_.
double now_seconds() {
  return to_epoch_seconds(Clock::now());
}

}  // namespace

// The loop side of the service and the Server's delegate. io is declared before signals, so the
// signal set is built on an io_context that already exists.
struct VarnholtService::Runtime : ServerDelegate {
  explicit Runtime(VarnholtService& s) : service(s), workers(kWorkerThreads), signals(io) {}

  VarnholtService& service;
  asio::io_context io;
  asio::thread_pool workers;
  asio::signal_set signals;
  std::unique_ptr<asio::steady_timer> tick;
  std::unique_ptr<Server> server;
  StaticSite site;

  HttpReply handle_http(const HttpRequestInfo& request) override {
    return route_http_request(request, site);
  }
  std::uint64_t history_version() override { return service.history_.version(); }
  std::string initial_message() override { return service.snapshot_message_text("initial"); }
  const Dispatcher& dispatcher() override { return service.dispatcher_; }
  RequestContext request_context(const std::string& client) override {
    return RequestContext(service, service.platform_, client);
  }
  // broadcast_update and on_loop actions run here on the calling thread, and on_worker actions go
  // to the pool. A follow-up with a null action is skipped.
  void run_follow_ups(std::vector<FollowUp> follow_ups) override {
    for (auto& f : follow_ups) {
      switch (f.kind) {
        case FollowUp::Kind::broadcast_update:
          broadcast_update_now();
          break;
        case FollowUp::Kind::debounced_scan:
          service.debounced_scan();
          break;
        case FollowUp::Kind::on_loop:
          if (f.action) f.action();
          break;
        case FollowUp::Kind::on_worker:
          if (f.action) asio::post(workers, std::move(f.action));
          break;
      }
    }
  }

  // On the loop.
  void broadcast_update_now() {
    // With no server yet, or no clients, no snapshot text is built at all.
    if (!server || server->client_count() == 0) return;
    // Read before building: a history recorded meanwhile only makes the next push carry it again.
    const std::uint64_t version = service.history_.version();
    // The server calls the builder and picks with_history itself; it is given the history version
    // read above.
    server->broadcast_snapshot(
        [this](bool with_history) { return service.snapshot_message_text("update", with_history); },
        version);
  }

  // async_wait fires once, so each handler arms the next wait. The error that comes after
  // shut_down cancels the set ends the chain. SIGTERM and SIGINT both stop the service.
  void wait_for_signal() {
    signals.async_wait([this](const boost::system::error_code& ec, int signo) {
      if (ec) return;
      if (signo == SIGUSR1) {
        log_info("Received rescan signal (SIGUSR1)");
        service.debounced_scan();
      } else {
        log_info("Received shutdown signal");
        service.stop();
      }
      wait_for_signal();
    });
  }

  // Arms a one-second wait for each tick. It stops when the timer is cancelled or running_ is
  // false.
  void schedule_tick() {
    tick->expires_after(std::chrono::seconds(1));
    tick->async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      service.periodic_tick();
      if (service.running_) schedule_tick();
    });
  }

  // On the loop: stop accepting, close every connection, leave run().
  void shut_down() {
    // Cancelling the tick and the signals makes their handlers see an error and not re-arm. Only
    // then does io.stop let run() return.
    if (server) server->close();
    if (tick) tick->cancel();
    boost::system::error_code ignored;
    signals.cancel(ignored);
    io.stop();
  }
};

// history_ starts with no file because its file sits beside output_file, which is known only after
// config_.load(). The debouncers start at two seconds and then take debounce_seconds from the
// settings. runtime_ is built last; the reminders debouncer uses it only when it fires.
VarnholtService::VarnholtService(Platform platform, std::span<const MessageRow> messages,
                                 std::optional<fs::path> config_path)
    : platform_(std::move(platform)),
      config_(config_path ? *config_path : home_dir() / ".varnholt-config.json", home_dir()),
      history_(fs::path()),
      dispatcher_(messages),
      scan_debouncer_("debounced scan", std::chrono::seconds(2), [this] { scan_cycle(); }),
      desktop_debouncer_("desktop broadcast", std::chrono::seconds(2),
                         [this] { broadcast_update(); }),
      reminders_debouncer_("reminders broadcast", std::chrono::seconds(2), [this] {
        post_to_loop([this] {
          runtime_->broadcast_update_now();
          if (reminder_import_fn_) reminder_import_fn_();
        });
      }) {
  config_.load();
  auto loaded = settings();
  history_.set_file(loaded->output_file.parent_path() / "projects-history.json");
  history_.load();
  Debouncer::Duration quiet(loaded->debounce_seconds);
  for (Debouncer* d : {&scan_debouncer_, &desktop_debouncer_, &reminders_debouncer_})
    d->set_quiet_period(quiet);
  runtime_ = std::make_unique<Runtime>(*this);
}

// Stops the debouncers before the pool, so none can fire scan_cycle or post into a Runtime that is
// being torn down.
VarnholtService::~VarnholtService() {
  for (Debouncer* d : {&scan_debouncer_, &desktop_debouncer_, &reminders_debouncer_}) d->stop();
  if (runtime_) {
    runtime_->workers.stop();
    runtime_->workers.join();
  }
}

std::string VarnholtService::snapshot_message_text(std::string_view type, bool with_history) const {
  // Passing a null history leaves task history out of the view.
  auto view = projects_text_.client_view(projects(), with_history ? &history_ : nullptr);
  return snapshot_text(type, *view, sources_);
}

std::string VarnholtService::projects_document_text() const {
  auto view = projects_text_.client_view(projects(), &history_);
  return file_form_of_message(projects_document_message(*view, sources_));
}

// ---- scanning ----

void VarnholtService::full_scan() {
  std::lock_guard<std::mutex> lock(scan_mutex_);
  if (scan_fn_) scan_fn_(*this);
}

std::optional<std::string> VarnholtService::finish_scan(
    Registry registry, std::chrono::steady_clock::time_point started) {
  // A null `changed` is what marks a full scan in publish_scan.
  return publish_scan(std::move(registry), started, nullptr);
}

std::optional<std::string> VarnholtService::finish_incremental_scan(
    Registry registry, std::chrono::steady_clock::time_point started,
    const std::vector<std::filesystem::path>& changed) {
  return publish_scan(std::move(registry), started, &changed);
}

std::optional<std::string> VarnholtService::publish_scan(
    Registry registry, std::chrono::steady_clock::time_point started,
    const std::vector<std::filesystem::path>* changed) {
  // Full scan: if the save fails, it returns before the history snapshot and last_scan_time_, so
  // the periodic rescan stays due. Incremental: the file is left unsaved, and last_scan_time_ is
  // left as it is.
  const bool full = changed == nullptr;
  auto shared = std::make_shared<const Registry>(std::move(registry));
  registry_.replace(shared);
  for (const auto& listener : scan_listeners_) listener(shared, changed);
  if (full) {
    registry_unsaved_ = false;
    // A registry folder that cannot be created ends the scan here; the new registry stays.
    if (auto err = projects_text_.save(shared, settings()->output_file)) return err;
  } else {
    // Saved after the update is sent (scan_cycle): the write and its sync would only delay it.
    registry_unsaved_ = true;
  }
  history_.record_snapshot(*shared);
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f", elapsed);
  if (!full) {
    log_info("Rescan of changed repositories complete: " + std::to_string(shared->size()) +
             " repos in " + secs + "s");
    return std::nullopt;
  }
  // Counts distinct _project_id values. For example, 3 records with ids a, a and b log "3 repos in
  // 2 projects".
  std::set<std::string> project_ids;
  for (const auto& [key, record] : shared->items()) {
    project_ids.insert(json_string(record, "_project_id"));
  }
  log_info("Scan complete: " + std::to_string(shared->size()) + " repos in " +
           std::to_string(project_ids.size()) + " projects found in " + secs + "s");
  // Set only here, after a full scan, so incremental rescans never put off the periodic rescan.
  last_scan_time_ = now_seconds();
  return std::nullopt;
}

// A throwing filter is logged and counts as zero moves, so its callers skip the follow-up full
// scan.
int VarnholtService::apply_inbox_filters() {
  if (!inbox_filter_fn_) return 0;
  try {
    return inbox_filter_fn_();
  } catch (const std::exception& e) {
    log_error(std::string("Error applying inbox filters: ") + e.what());
    return 0;
  }
}

// The counters are always stored, because snapshots read them through scanning_state. Pushes
// happen only during the first scan.
void VarnholtService::report_scan_progress(std::size_t scanned, std::size_t total) {
  scan_scanned_ = scanned;
  scan_total_ = total;
  if (!first_scan_running_) return;
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
  std::int64_t last = last_progress_push_ms_;
  // At most one push every 500 ms. For example, with the last push at 1000 ms, a call at 1300
  // returns and a call at 1600 swaps in 1600 and sends. When two threads pass the time check
  // together, the compare-exchange lets only one of them send.
  if (now_ms - last < 500 || !last_progress_push_ms_.compare_exchange_strong(last, now_ms)) return;
  ojson message = ojson::object();
  message["type"] = "scan_progress";
  message["timestamp"] = utc_now_text();
  message["scanning"] = scanning_state();
  broadcast_message(message);
}

ojson VarnholtService::scanning_state() const {
  // Null once the first scan is over. "total" is left out while discovery has not counted anything
  // yet.
  if (!first_scan_running_) return nullptr;
  ojson state = ojson::object();
  state["scanned"] = scan_scanned_.load();
  if (scan_total_ > 0) state["total"] = scan_total_.load();
  return state;
}

// The port is already open: clients see the last saved registry until this ends.
void VarnholtService::first_scan() {
  try {
    full_scan();
    remove_stale_temporaries(*this);
    // Watching every folder takes seconds with many repositories: not for a service that stops.
    if (running_) start_file_watcher();
  } catch (const std::exception& e) {
    if (!running_) {
      // A scan ended by the shutdown publishes nothing and is no failure.
      log_info("Initial scan stopped: the service is shutting down");
      return;
    }
    log_error(std::string("Error during start-up: ") + e.what());
    // This makes run() return 1 whatever the loop's status was.
    first_scan_failed_ = true;
    stop();
    return;
  }
  // Cleared before the broadcast, so that update already carries no scanning state.
  first_scan_running_ = false;
  log_info("Initial scan complete");
  broadcast_update();
}

void VarnholtService::debounced_scan() {
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Any full request wins over the paths gathered so far, in the next scan_cycle.
    pending_full_ = true;
  }
  scan_debouncer_.request();
}

void VarnholtService::debounced_scan_of(const fs::path& path) {
  // Past this many paths a full scan costs no more than reading what they touch.
  constexpr std::size_t kMaxPendingPaths = 256;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (pending_paths_.size() < kMaxPendingPaths) {
      pending_paths_.push_back(path);
    } else {
      // Past the limit, the path is dropped and the next cycle does a full scan. For example, the
      // 257th path only sets pending_full_.
      pending_full_ = true;
    }
  }
  scan_debouncer_.request();
}

void VarnholtService::rescan_paths(const std::vector<fs::path>& paths) {
  // The lock is held across the incremental attempt and its fallback. The fallback calls scan_fn_
  // directly, because full_scan would lock the same non-recursive mutex again.
  std::lock_guard<std::mutex> lock(scan_mutex_);
  bool done = false;
  if (incremental_fn_) {
    try {
      done = incremental_fn_(*this, paths);
    } catch (const std::exception& e) {
      log_error(std::string("Error rescanning changed repositories: ") + e.what());
    }
  }
  // A full scan also runs when the incremental function throws or returns false.
  if (!done && scan_fn_) scan_fn_(*this);
}

void VarnholtService::scan_cycle() {
  std::vector<fs::path> paths;
  bool full = false;
  {
    // The pending work is taken and reset under the lock, so requests that arrive during this scan
    // build up for the next cycle. With no paths and no full request, the cycle is a full scan.
    // For example, paths {a,b} with pending_full_ false lead to rescan_paths({a,b}).
    std::lock_guard<std::mutex> lock(pending_mutex_);
    full = pending_full_ || pending_paths_.empty();
    pending_full_ = false;
    paths.swap(pending_paths_);
  }
  if (full) {
    full_scan();
  } else {
    rescan_paths(paths);
  }
  if (apply_inbox_filters() > 0) full_scan();
  broadcast_update();
  save_unsaved_registry();
}

void VarnholtService::save_unsaved_registry() {
  // Clearing the flag before writing means concurrent callers save once. A failed save is only
  // logged and does not set the flag again.
  if (!registry_unsaved_.exchange(false)) return;
  if (auto err = projects_text_.save(registry_.get(), settings()->output_file))
    log_error("Error saving projects: " + *err);
}

void VarnholtService::start_file_watcher() {
  if (watch_start_) watch_start_();
}

void VarnholtService::stop_file_watcher() {
  if (watch_stop_) watch_stop_();
}

void VarnholtService::restart_file_watcher() {
  try {
    stop_file_watcher();
    start_file_watcher();
  } catch (const std::exception& e) {
    log_error(std::string("Error restarting file watcher: ") + e.what());
  }
}

// Checked on the loop every second. For example, with 15 minutes set, a rescan is due 900 s after
// the last full scan; 0 or less turns it off.
void VarnholtService::periodic_tick() {
  if (!running_ || first_scan_running_) return;
  double minutes = settings()->periodic_rescan_minutes;
  if (minutes <= 0) return;
  if (now_seconds() - last_scan_time_ < minutes * 60) return;
  // Stops a second cycle from being posted while one is still on a worker. periodic_cycle clears
  // the flag even after an exception.
  if (periodic_busy_.exchange(true)) return;
  log_info("Periodic rescan triggered");
  post_to_worker([this] { periodic_cycle(); });
}

void VarnholtService::periodic_cycle() {
  try {
    full_scan();
    bool moved = apply_inbox_filters() > 0;
    broadcast_update();
    if (moved) {
      full_scan();
      broadcast_update();
    }
    // The reminder import runs as its own job on the loop.
    if (reminder_import_fn_) post_to_loop(reminder_import_fn_);
  } catch (const std::exception& e) {
    log_error(std::string("Error in periodic rescan: ") + e.what());
  }
  periodic_busy_ = false;
}

// ---- the loop ----

void VarnholtService::broadcast_update() {
  post_to_loop([this] { runtime_->broadcast_update_now(); });
}

void VarnholtService::broadcast_message(const ojson& message) {
  // The text is built on the caller's thread. The shared_ptr lets the posted job copy it cheaply.
  auto text = std::make_shared<std::string>(dump_message(message));
  post_to_loop([this, text] {
    if (runtime_->server && runtime_->server->client_count() > 0)
      runtime_->server->broadcast(*text);
  });
}

void VarnholtService::post_to_loop(std::function<void()> fn) {
  // Each job's exceptions are caught here, so one failing job cannot escape io.run() and end the
  // loop.
  asio::post(runtime_->io, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log_error(std::string("Error in event loop job: ") + e.what());
    }
  });
}

void VarnholtService::post_to_loop_after(std::chrono::milliseconds delay,
                                         std::function<void()> fn) {
  // The handler holds a copy of the shared_ptr, which keeps the timer alive until the handler
  // runs. An error code, such as a cancel, skips fn.
  auto timer = std::make_shared<asio::steady_timer>(runtime_->io, delay);
  timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (ec) return;
    try {
      fn();
    } catch (const std::exception& e) {
      log_error(std::string("Error in event loop job: ") + e.what());
    }
  });
}

void VarnholtService::post_to_worker(std::function<void()> fn) {
  asio::post(runtime_->workers, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log_error(std::string("Error in worker job: ") + e.what());
    }
  });
}

void VarnholtService::stop() {
  // Cleared at once, so ticks, first_scan and the scan function see it. The server and timers
  // belong to the loop, so the teardown is posted there.
  running_ = false;
  asio::post(runtime_->io, [this] { runtime_->shut_down(); });
}

int VarnholtService::run() {
  Runtime& rt = *runtime_;
  auto started_with = settings();
  int port_number = started_with->port;
  ojson dirs = ojson::array();
  for (const auto& d : started_with->watch_roots) dirs.push_back(d.string());
  log_info("Starting Varnholt Service");
  log_info("Watch directories: " + dump_message(dirs));
  log_info("Output file: " + started_with->output_file.string());
  log_info("WebSocket port: " + std::to_string(port_number));

  // The signal handler only records the signal; the loop reacts to it.
  rt.signals.add(SIGUSR1);
  rt.signals.add(SIGTERM);
  rt.signals.add(SIGINT);
  rt.wait_for_signal();

  // Served at once from the last saved registry; the first scan follows on a worker.
  registry_.replace(std::make_shared<const Registry>(load_projects(started_with->output_file)));
  // Set before the worker starts, so snapshots built from now on carry the scanning state.
  first_scan_running_ = true;
  sources_.set("scanning", [this] { return scanning_state(); });

  int status = 0;
  rt.site = StaticSite{dashboard_dir(), service_folder() / "marketing",
                       [this] { return projects_document_text(); }};
  rt.server = std::make_unique<Server>(rt.io, rt.workers, rt);
  if (auto err = rt.server->open(port_number)) {
    log_error("Server error: " + *err);
    status = 1;
  } else {
    log_info("WebSocket server running on ws://localhost:" + std::to_string(port_number));
    log_info("Dashboard available at http://localhost:" + std::to_string(port_number) + "/");
    rt.tick = std::make_unique<asio::steady_timer>(rt.io);
    rt.schedule_tick();
    post_to_worker([this] { first_scan(); });
    // If stop() already ran, the loop is stopped before run(), so io.run returns at once.
    if (!running_) rt.shut_down();
    try {
      rt.io.run();
    } catch (const std::exception& e) {
      log_error(std::string("Server error: ") + e.what());
      status = 1;
    }
  }

  // The order of teardown matters. Watchers and debouncers go first, so no new scans are
  // requested. The server goes next. The pool is joined so the first or periodic scan is over.
  // Only then is the deferred registry saved.
  stop_file_watcher();
  for (Debouncer* d : {&scan_debouncer_, &desktop_debouncer_, &reminders_debouncer_}) d->stop();
  rt.server.reset();
  rt.workers.stop();
  rt.workers.join();
  save_unsaved_registry();
  log_info("Service shutdown complete");
  return first_scan_failed_ ? 1 : status;
}

}  // namespace ostrel
