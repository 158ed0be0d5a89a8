#pragma once
// Bringing projects in from outside the watch roots: "add_existing_project", "scan_for_projects"
// (a folder, or the home folder with `machine` true) and "import_projects". An added path joins
// the configuration's `extra_project_paths`, which discovery scans like a root of depth 0.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "watcher/scanning/discovery.h"
#include "watcher/dispatcher.h"

namespace ostrel {


HandlerResult handle_add_existing_project(const ojson& request, RequestContext& ctx);
HandlerResult handle_scan_for_projects(const ojson& request, RequestContext& ctx);
HandlerResult handle_import_projects(const ojson& request, RequestContext& ctx);

// The bounds of a walk through the whole home folder.
struct MachineScanLimits {
  int max_depth = 6;
  std::size_t max_folders = 20000;
  std::chrono::milliseconds max_time{30000};
  std::size_t progress_every = 500;  // folders between two progress calls
};

struct MachineScanResult {
  std::vector<std::filesystem::path> repositories;
  std::size_t folders = 0;  // folders visited
  bool cut_short = false;   // a bound was reached
};

// Repositories below `home`, breadth first, never below a repository, a hidden or noise folder,
// a link or a network file system. `progress` gets the folders visited so far.
MachineScanResult scan_machine_for_repos(const std::filesystem::path& home,
                                         const MachineScanLimits& limits, const RepoTest& is_repo,
                                         const std::function<void(std::size_t)>& progress);

}  // namespace ostrel
