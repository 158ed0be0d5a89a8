#include "watcher/scanning/scanning_service.h"

#include <chrono>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <stdexcept>

#include "core/log.h"
#include "watcher/project_detector/repository.h"
#include "watcher/project_detector/scan.h"
#include "watcher/registry.h"
#include "watcher/scanning/file_watching.h"
#include "watcher/scanning/folder_contents.h"
#include "watcher/scanning/full_scan.h"
#include "watcher/scanning/git_refresh.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

struct ScanContext {
  ScanProjectOptions options;
  ScanReaders readers;
};

// The readers hold pointers into the context's options: the context stays where it is made.
void prepare_readers(VarnholtService& service, GitRefresher& git, ScanContext& ctx) {
  const auto settings = service.settings();
  FinderTags* tags = service.platform().tags.get();
  ctx.options.tags = tags;
  ctx.options.excluded_patterns = settings->inbox.excluded_patterns;
  ctx.options.git = &git.cache();
  ScanReaders& readers = ctx.readers;
  readers.is_repo = is_repo_directory;
  readers.scan_project = [options = &ctx.options](const fs::path& p) {
    return scan_project(p, *options);
  };
  // A scan asks with the same roots for every repository: they are resolved once.
  readers.derive_project = [given = settings->watch_roots,
                            resolved = resolve_watch_roots(settings->watch_roots)](
                               const fs::path& repo, const std::vector<fs::path>& roots) {
    return derive_project_from_resolved_roots(
               repo, roots == given ? resolved : resolve_watch_roots(roots))
        .to_json();
  };
  readers.read_tags = [tags](const fs::path& p) {
    return tags ? tags->get(p) : std::vector<std::string>{};
  };
  readers.write_tags = [tags](const fs::path& p, const std::vector<std::string>& t) {
    return tags && tags->set(p, t);
  };
  // Quitting during a long scan ends it, rather than waiting for every repository.
  readers.stopping = [&service] { return !service.running(); };
}

void run_full_scan(VarnholtService& service, GitRefresher& git) {
  auto git_hold = git.hold_for_scan();
  const auto started = std::chrono::steady_clock::now();
  log_info("Starting full repo scan...");
  const auto settings = service.settings();
  // Records that did not change stay the ones in use, so a rescan's garbage is only its own.
  const RegistryPtr current = service.projects();
  // Status and notes come from the registry file, which the user may edit. While it is as this
  // service last wrote it, the registry in memory holds the same, and is not parsed again.
  const bool file_is_ours = service.registry_file_is_ours();
  const Registry loaded = file_is_ours ? Registry() : load_projects(settings->output_file);
  const Registry& previous = file_is_ours ? *current : loaded;
  ScanContext ctx;
  prepare_readers(service, git, ctx);
  ctx.readers.progress = [&service](std::size_t scanned, std::size_t total) {
    service.report_scan_progress(scanned, total);
  };
  Registry registry = scan_registry(scan_settings(*settings), previous, ctx.readers, current.get());
  forget_unlisted_git_states(git.cache(), registry);
  auto error = service.finish_scan(std::move(registry), started);
#if defined(__GLIBC__)
  // The replaced registry and the scan's own garbage go back to the system, so resident memory
  // stays flat across rescans.
  malloc_trim(0);
  // The search index built after the scan and each client's new view leave garbage of their own:
  // given back once those have had time to finish.
  service.post_to_loop_after(std::chrono::seconds(5), [&service] {
    service.post_to_worker([] { malloc_trim(0); });
  });
#endif
  if (error) throw std::runtime_error(*error);
}

bool run_incremental_scan(VarnholtService& service, GitRefresher& git,
                          const std::vector<fs::path>& changed) {
  auto git_hold = git.hold_for_scan();
  const auto started = std::chrono::steady_clock::now();
  log_info("Starting rescan of changed repositories...");
  ScanContext ctx;
  prepare_readers(service, git, ctx);
  RegistryPtr current = service.projects();
  std::optional<Registry> registry =
      rescan_changed(scan_settings(*service.settings()), *current, changed, ctx.readers);
  if (!registry) return false;
  forget_unlisted_git_states(git.cache(), *registry);
  if (auto error = service.finish_incremental_scan(std::move(*registry), started, changed)) {
    throw std::runtime_error(*error);
  }
  return true;
}

}  // namespace

void install_scanning(VarnholtService& service) {
  std::shared_ptr<GitRefresher> git = make_git_refresher(service);
  service.set_scan_function([git](VarnholtService& s) { run_full_scan(s, *git); });
  service.set_incremental_scan_function(
      [git](VarnholtService& s, const std::vector<fs::path>& changed) {
        return run_incremental_scan(s, *git, changed);
      });

  auto watcher = std::make_shared<FileWatcher>(
      WatchRequests{[&service] { service.debounced_scan(); },
                    [&service] { service.debounced_desktop_broadcast(); },
                    [&service] { service.debounced_reminders_broadcast(); },
                    [git](const fs::path& path) { git->note_change(path); },
                    [git] { git->note_lost_changes(); },
                    [&service](const fs::path& path) { service.debounced_scan_of(path); }},
      service.platform().file_observers);
  service.set_file_watching(
      [&service, watcher, git] {
        if (auto error = watcher->start(watch_targets(*service.settings()))) {
          throw std::runtime_error(*error);
        }
        // Once the watches are in place; states read before are checked by all entries once.
        git->start();
      },
      [watcher, git] {
        git->stop();
        watcher->stop();
      });

  service.snapshot_sources().set("inbox", [&service] {
    const auto settings = service.settings();
    return get_primary_inbox_contents(settings->primary_inbox(), settings->inbox.excluded_patterns);
  });
  service.snapshot_sources().set("desktop", [&service] {
    const auto settings = service.settings();
    return get_all_folder_contents(settings->folder_connectors, settings->inbox.excluded_patterns);
  });
}

}  // namespace ostrel
