#pragma once
// The watcher service: configuration, registry, history, the scan cycle and its debouncers, and
// the event loop that serves the dashboard. One object per process.
//
// Threads: the main thread runs the initial scan and then the event loop (connections, replies,
// broadcasts, the periodic-rescan check). Blocking requests run on a worker pool; debounced work on
// the debouncers' threads; scans are serialised. Every public method here is safe from any thread
// unless it says otherwise.
//
// Plugging in (all done once, from watcher/main.cpp, before run()):
// - platform objects:  handed to the constructor (platform/platform.h); tests hand in fakes
// - message handlers:  the message table, handed to the constructor (watcher/message_table.cpp)
// - snapshot keys:     service.snapshot_sources().set("inbox", fn)  (see watcher/snapshot.h)
// - the scan itself:   service.set_scan_function(fn)   fn(service) rebuilds the registry and ends
//                      with service.finish_scan(registry, started) (see full_scan() below)
// - file watching:     service.set_file_watching(start_fn, stop_fn)
// - after each scan:   service.set_inbox_filter_step(fn)  (returns how many items it moved)
// - after periodic:    service.set_reminder_import_step(fn)
// - new registry:      service.add_scan_listener(fn)
// - connectors:        service.set_connectors(registry)  (install_connectors does it)
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/platform.h"
#include "watcher/debouncer.h"
#include "watcher/dispatcher.h"
#include "watcher/projects_text.h"
#include "watcher/registry.h"
#include "watcher/request_context.h"
#include "watcher/service_config.h"
#include "watcher/snapshot.h"
#include "watcher/task_history.h"

namespace ostrel {

class VarnholtService : public ServiceAccess {
 public:
  // Loads the configuration (default path: ~/.varnholt-config.json) and the history. No scan.
  // `messages` are the rows of the message table.
  VarnholtService(Platform platform, std::span<const MessageRow> messages,
                  std::optional<std::filesystem::path> config_path = std::nullopt);
  ~VarnholtService();
  VarnholtService(const VarnholtService&) = delete;
  VarnholtService& operator=(const VarnholtService&) = delete;

  // The whole life of the service; returns the process exit status after the orderly stop.
  int run();
  // Requests the orderly stop.
  void stop();
  bool running() const { return running_; }

  // --- configuration and platform ---
  ojson config() const override { return config_.get(); }
  const std::filesystem::path& config_path() const override { return config_.path(); }
  std::shared_ptr<const WatcherSettings> settings() const override { return config_.settings(); }
  // Changes the in-memory configuration and saves the file; the error text when the save failed
  // (the change stays in memory; the request then answers success false with that text).
  std::optional<std::string> update_config(const std::function<void(ojson&)>& change) override {
    return config_.update(change);
  }
  std::optional<std::string> save_config() { return config_.save(); }
  // Why the configuration file could not be read; empty when it was (see ServiceConfig).
  std::string config_load_error() { return config_.load_error(); }
  // --port: serve there whatever the configuration says. Before run().
  void override_port(int port) { config_.override_port(port); }
  const Platform& platform() const { return platform_; }

  // --- registry and history ---
  RegistryPtr projects() const override { return registry_.get(); }
  // Whether the registry file is as this service last wrote it (no one has edited it since).
  bool registry_file_is_ours() const {
    return projects_text_.unchanged_since_save(settings()->output_file);
  }
  // Publishes a copy with one record changed (a count after closing a task); false when absent.
  bool update_project_record(const std::string& key,
                             const std::function<void(ojson&)>& change) override {
    return registry_.update_record(key, change);
  }
  TaskHistory& history() { return history_; }
  double last_scan_time() const { return last_scan_time_; }

  // --- scanning ---
  // One full scan with the plugged scan function, serialised with every other scan.
  void full_scan();
  // The common end of every full scan: replace the registry, write the registry file, record the
  // hourly history snapshot, log the summary and set last_scan_time. An error text when the
  // registry file's folder cannot be created (the registry is replaced all the same).
  std::optional<std::string> finish_scan(Registry registry,
                                         std::chrono::steady_clock::time_point started);
  // Like finish_scan for a scan of some repositories only (those `changed` touches): the periodic
  // scan stays due.
  std::optional<std::string> finish_incremental_scan(
      Registry registry, std::chrono::steady_clock::time_point started,
      const std::vector<std::filesystem::path>& changed);
  // Full scan (or only the changed paths, when nothing asked for more), inbox filters, a full
  // scan when they moved anything, then one broadcast.
  void scan_cycle();
  void debounced_scan();
  // A change at `path` alone: the debounced scan may read only what it touches (see
  // set_incremental_scan_function); any full-scan request meanwhile wins.
  void debounced_scan_of(const std::filesystem::path& path);
  // Progress of the first scan, which runs while the port already serves the last saved registry:
  // a small "scan_progress" push at most twice a second; snapshots carry `scanning` until it ends.
  void report_scan_progress(std::size_t scanned, std::size_t total);
  bool first_scan_running() const { return first_scan_running_; }
  void debounced_desktop_broadcast() { desktop_debouncer_.request(); }
  void debounced_reminders_broadcast() { reminders_debouncer_.request(); }
  void start_file_watcher();
  void stop_file_watcher();
  void restart_file_watcher() override;

  // --- the event loop ---
  // Builds one "update" and sends it to every client; not waited for. Nothing is built without
  // clients.
  void broadcast_update() override;
  // Sends one message to every client (for pushes other than "update").
  void broadcast_message(const ojson& message) override;
  void import_reminders() override {
    if (reminder_import_fn_) reminder_import_fn_();
  }
  void post_to_loop(std::function<void()> fn);
  // Runs `fn` on the loop once `delay` has passed, without holding the loop up meanwhile.
  void post_to_loop_after(std::chrono::milliseconds delay, std::function<void()> fn);
  void post_to_worker(std::function<void()> fn);

  // --- plug-in points (set before run) ---
  SnapshotSources& snapshot_sources() { return sources_; }
  void set_scan_function(std::function<void(VarnholtService&)> fn) { scan_fn_ = std::move(fn); }
  // fn(service, paths) rescans what the paths touch and ends with finish_incremental_scan; false
  // when it cannot, and a full scan runs instead.
  using IncrementalScan =
      std::function<bool(VarnholtService&, const std::vector<std::filesystem::path>&)>;
  void set_incremental_scan_function(IncrementalScan fn) { incremental_fn_ = std::move(fn); }
  void set_file_watching(std::function<void()> start, std::function<void()> stop) {
    watch_start_ = std::move(start);
    watch_stop_ = std::move(stop);
  }
  void set_inbox_filter_step(std::function<int()> fn) { inbox_filter_fn_ = std::move(fn); }
  void set_reminder_import_step(std::function<void()> fn) { reminder_import_fn_ = std::move(fn); }
  // Called with every registry a scan publishes, on the scanning thread: hand long work on. The
  // paths an incremental scan was for come along; a full scan gives null (anything may differ).
  using ScanListener =
      std::function<void(RegistryPtr, const std::vector<std::filesystem::path>* changed)>;
  void add_scan_listener(ScanListener fn) {
    scan_listeners_.push_back(std::move(fn));
  }
  void set_connectors(std::shared_ptr<ConnectorRegistry> registry) {
    connectors_ = std::move(registry);
  }
  ConnectorRegistry* connectors() const override { return connectors_.get(); }
  void set_searched_files(std::function<std::vector<std::filesystem::path>()> fn) {
    searched_files_fn_ = std::move(fn);
  }
  std::vector<std::filesystem::path> searched_files() const override {
    return searched_files_fn_ ? searched_files_fn_() : std::vector<std::filesystem::path>{};
  }

  // --- messages ---
  // "initial" or "update" as sent: the client view (project groups with task_history, unless
  // left out, and questions) assembled from the repositories' serialised pieces.
  std::string snapshot_message_text(std::string_view type, bool with_history = true) const;
  // The "/projects.json" document as served.
  std::string projects_document_text() const;

 private:
  struct Runtime;
  void periodic_tick();
  void periodic_cycle();
  void rescan_paths(const std::vector<std::filesystem::path>& paths);
  void save_unsaved_registry();
  // `changed` is null for a full scan.
  std::optional<std::string> publish_scan(Registry registry,
                                          std::chrono::steady_clock::time_point started,
                                          const std::vector<std::filesystem::path>* changed);
  void first_scan();
  ojson scanning_state() const;
  int apply_inbox_filters();

  Platform platform_;
  ServiceConfig config_;
  RegistryStore registry_;
  TaskHistory history_;
  // The registry file and the client view, serialised per repository as records change.
  mutable ProjectsText projects_text_;
  Dispatcher dispatcher_;
  SnapshotSources sources_;
  std::atomic<bool> running_{true};
  std::atomic<double> last_scan_time_{0};
  std::atomic<bool> first_scan_running_{false};
  std::atomic<bool> registry_unsaved_{false};  // an incremental scan's registry, not yet written
  std::atomic<bool> first_scan_failed_{false};
  std::atomic<std::size_t> scan_scanned_{0};
  std::atomic<std::size_t> scan_total_{0};  // 0 until discovery has counted the repositories
  std::atomic<std::int64_t> last_progress_push_ms_{0};
  std::atomic<bool> periodic_busy_{false};
  std::mutex scan_mutex_;
  std::mutex pending_mutex_;  // guards the two below, the work the next debounced scan does
  bool pending_full_ = false;
  std::vector<std::filesystem::path> pending_paths_;
  IncrementalScan incremental_fn_;
  Debouncer scan_debouncer_;
  Debouncer desktop_debouncer_;
  Debouncer reminders_debouncer_;
  std::function<void(VarnholtService&)> scan_fn_;
  std::function<void()> watch_start_, watch_stop_;
  std::function<int()> inbox_filter_fn_;
  std::function<void()> reminder_import_fn_;
  std::vector<ScanListener> scan_listeners_;
  std::shared_ptr<ConnectorRegistry> connectors_;
  std::function<std::vector<std::filesystem::path>()> searched_files_fn_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace ostrel
