#pragma once
// The full scan: discover every repository under the watch roots, read each one, and build the
// registry that replaces the old one whole.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "watcher/registry.h"
#include "watcher/scanning/discovery.h"
#include "watcher/settings.h"

namespace ostrel {

struct ScanSettings {
  std::vector<std::filesystem::path> watch_roots;  // configured order
  int max_depth = kDefaultDiscoveryDepth;
  bool sync_tags = false;  // add tech-stack names to the Finder tags after the scan
  std::vector<std::filesystem::path> extra_projects;  // added one by one, outside the roots
  std::vector<std::string> ignored;  // hidden by the user; discovery passes over them
};
ScanSettings scan_settings(const WatcherSettings& settings);

// The readers of one repository folder. A full scan calls each from several threads at once.
struct ScanReaders {
  RepoTest is_repo;
  // The scan result of a folder, or nothing when it is gone or not a folder.
  std::function<std::optional<ojson>(const std::filesystem::path&)> scan_project;
  // {"project_name", "project_path", "project_id"} of a repository.
  std::function<ojson(const std::filesystem::path&, const std::vector<std::filesystem::path>&)>
      derive_project;
  std::function<std::vector<std::string>(const std::filesystem::path&)> read_tags;
  // True when the tags were written.
  std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> write_tags;
  // Repositories read so far and found in all; optional.
  std::function<void(std::size_t scanned, std::size_t total)> progress;
  // True once the scan is no longer wanted (the service is stopping); optional.
  std::function<bool()> stopping;
};

// Thrown by a full scan that `stopping` ended before every repository was read: a registry with
// repositories missing must not replace the last one.
struct ScanStopped : std::runtime_error {
  ScanStopped() : std::runtime_error("the scan was stopped before it ended") {}
};

// Discovery over all roots, each repository path once, in the order first found.
std::vector<std::filesystem::path> discover_repositories(const ScanSettings& settings,
                                                         const RepoTest& is_repo);

// Reads every repository and returns the new registry: key → record with `status` and `notes`
// carried over from `previous`, `last_modified` as UTC text, the project in the internal fields
// and the project folder's Finder tags merged in. A record that prints the same as the one under
// its key in `current` is that record, shared. Throws ScanStopped when `stopping` ends it early.
Registry build_registry(const ScanSettings& settings, const Registry& previous,
                        const ScanReaders& readers, const Registry* current = nullptr);

// Adds each record's tech-stack names to its folder's Finder tags where any is missing; the
// changed copy, or nothing when no folder's tags changed.
std::optional<Registry> sync_tech_stack_tags(const Registry& registry, const ScanReaders& readers);

std::size_t count_projects(const Registry& registry);

// The registry a full scan publishes: build_registry, then, when the settings ask for it, the
// tech-stack tags synced to the folders (so the registry, its file and the next update agree with
// the tags now on disk).
Registry scan_registry(const ScanSettings& settings, const Registry& previous,
                       const ScanReaders& readers, const Registry* current = nullptr);

// The registry after changes under the given paths, reading only what they touch: the repository
// holding a path is read again (and dropped when it is gone or no longer a repository); a path
// outside every repository repeats discovery for its folder alone. Records keep the full scan's
// order, and `status` and `notes` carry over from `current`. Nothing when only a full scan can
// answer: overlapping roots, a path outside the roots or inside an added project folder, or a
// repository the registry lacks above the path.
std::optional<Registry> rescan_changed(const ScanSettings& settings, const Registry& current,
                                       const std::vector<std::filesystem::path>& changed,
                                       const ScanReaders& readers);

}  // namespace ostrel
