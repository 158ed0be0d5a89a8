#pragma once
// Finding repositories below a watch root.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel {

// The repository test applied to each visited folder.
using RepoTest = std::function<bool(const std::filesystem::path&)>;

inline constexpr int kDefaultDiscoveryDepth = 4;

// Folder names discovery never enters or tests (the base folder included).
bool is_discovery_skip_name(std::string_view name);

// Paths of the repositories at most `max_depth` levels below `base` (the base itself is depth 0).
// Nothing below a repository, a hidden folder other than ".in" or a skip-name folder is visited.
// Paths are `base` joined with entry names, links not resolved. A missing base logs a warning.
std::vector<std::filesystem::path> scan_directory_for_repos(const std::filesystem::path& base,
                                                            int max_depth, const RepoTest& is_repo);

// The watch roots of the configuration (`watch_dirs`), in order; "~" stands for the home folder.
std::vector<std::filesystem::path> watch_roots_from_config(const ojson& config,
                                                           const std::filesystem::path& home);

// A project path in the form the hidden list compares: lexically normal, no trailing separator.
std::string project_list_key(const std::filesystem::path& path);

// The configuration's `extra_project_paths`: project folders outside the watch roots, each
// scanned like a root of depth 0; "~" stands for the home folder.
std::vector<std::filesystem::path> extra_projects_from_config(const ojson& config,
                                                              const std::filesystem::path& home);

// The paths of the configuration's `ignored_projects`, in that form.
std::vector<std::string> ignored_project_keys(const ojson& config);

}  // namespace ostrel
