#pragma once
// Finding repositories below a watch root.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace ostrel
