/*
 * Wires scanning into the service. install_scanning sets the full-scan function, starts and stops
 * the file watcher together with the git refresher, and registers the "inbox" and "desktop"
 * snapshot sources and the folder-connector messages. A full scan holds the refresher's scan lock
 * throughout and loads the previous registry from the output file. It scans with readers that
 * share one tag reader and the refresher's git cache, drops the cached states of repositories no
 * longer listed, then hands the registry to the service. The last folder listing sits in a
 * mutex-guarded global that last_desktop_items() reads.
 */
#include "watcher/scanning_service.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/log.h"
#include "core/paths.h"
#include "core/task_files.h"
#include "platform/finder_tags.h"
#include "watcher/file_watching.h"
#include "watcher/folder_connector_messages.h"
#include "watcher/folder_contents.h"
#include "watcher/full_scan.h"
#include "watcher/git_refresh.h"
#include "watcher/project_detector/repository.h"
#include "watcher/project_detector/scan.h"
#include "watcher/project_detector/standards.h"
#include "watcher/registry.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The last folder listing; one service per process.
std::mutex desktop_items_mutex;
// Guarded by desktop_items_mutex; it starts as an empty array, so a read before any listing gets
// [].
ojson desktop_items = ojson::array();

// Read from the config file on every call, so an edit to the excluded patterns applies to the next
// scan or listing.
std::vector<std::string> excluded_patterns(const VarnholtService& service) {
  return read_inbox_settings(service.config_path()).excluded_patterns;
}

void run_full_scan(VarnholtService& service, GitRefresher& git) {
  // Taken first, so no refresh publishes into the registry this scan replaces, and the scan sees
  // the states refreshes left in the cache.
  auto git_hold = git.hold_for_scan();
  const auto started = std::chrono::steady_clock::now();
  log_info("Starting full repo scan...");
  const ScanSettings settings = scan_settings_from_config(service.config(), home_dir());
  // Loaded from the output file, so entries the user edited there carry into the new registry.
  const ojson previous = load_projects(service.output_file());

  // Read once per scan rather than once per repository.
  std::unique_ptr<FinderTags> tags = make_finder_tags();
  ScanProjectOptions options;
  options.tags = tags.get();
  options.excluded_patterns = excluded_patterns(service);
  options.git = &git.cache();

  ScanReaders readers;
  readers.is_repo = is_repo_directory;
  // These lambdas capture `options` and `tags` by reference; they are safe only because
  // scan_registry uses them before this function returns.
  readers.scan_project = [&options](const fs::path& p) { return scan_project(p, options); };
  readers.derive_project = [](const fs::path& repo, const std::vector<fs::path>& roots) {
    return derive_project_from_repo_path(repo, roots).to_json();
  };
  readers.read_tags = [&tags](const fs::path& p) { return tags->get(p); };
  readers.write_tags = [&tags](const fs::path& p, const std::vector<std::string>& t) {
    return tags->set(p, t);
  };

  ojson registry = scan_registry(settings, previous, readers);
  // Done while the scan lock is still held, so no refresh can read a dropped repository back into
  // the cache in between.
  forget_unlisted_git_states(git.cache(), registry);
  if (auto error = service.finish_scan(std::move(registry), started)) {
    throw std::runtime_error(*error);
  }
}

ojson list_folder_connectors(const VarnholtService& service) {
  ojson items = get_all_folder_contents(folder_connectors(service.config(), home_dir()),
                                        excluded_patterns(service));
  std::lock_guard<std::mutex> lock(desktop_items_mutex);
  // Only the store happens under the lock; the slower listing above runs without holding it.
  desktop_items = items;
  return items;
}

}  // namespace

void install_scanning(VarnholtService& service) {
  std::shared_ptr<GitRefresher> git = make_git_refresher(service);
  service.set_scan_function([git](VarnholtService& s) { run_full_scan(s, *git); });

  auto watcher = std::make_shared<FileWatcher>(
      WatchRequests{[&service] { service.debounced_scan(); },
                    [&service] { service.debounced_desktop_broadcast(); },
                    [&service] { service.debounced_reminders_broadcast(); },
                    [git](const fs::path& path) { git->note_change(path); },
                    [git] { git->note_lost_changes(); }});
  service.set_file_watching(
      [&service, watcher, git] {
        // If the watcher fails to start, the throw skips git->start(), so the refresher keeps
        // ignoring changes.
        if (auto error = watcher->start(watch_targets_from_config(service.config(), home_dir()))) {
          throw std::runtime_error(*error);
        }
        // Once the watches are in place; states read before are checked by all entries once.
        git->start();
      },
      [watcher, git] {
        // The refresher stops first, so changes the watcher still reports while it stops are
        // ignored.
        git->stop();
        watcher->stop();
      });

  service.snapshot_sources().set("inbox", [&service] {
    return get_primary_inbox_contents(primary_inbox_path(home_dir()), excluded_patterns(service));
  });
  service.snapshot_sources().set("desktop", [&service] { return list_folder_connectors(service); });

  register_folder_connector_messages(service.dispatcher());
}

// A failure in either step is logged and not passed on; if stopping throws, no start is tried.
void restart_file_watcher(VarnholtService& service) {
  try {
    service.stop_file_watcher();
    service.start_file_watcher();
  } catch (const std::exception& e) {
    log_error(std::string("Error restarting file watcher: ") + e.what());
  }
}

ojson last_desktop_items() {
  std::lock_guard<std::mutex> lock(desktop_items_mutex);
  // Returns a copy taken under the lock, so the caller keeps it intact while a newer listing
  // replaces the global.
  return desktop_items;
}

}  // namespace ostrel
