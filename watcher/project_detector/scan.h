#pragma once
// The record of one repository folder, as the registry stores it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "watcher/project_detector/standards.h"

namespace ostrel {

class FinderTags;
class GitStateCache;

struct ScanProjectOptions {
  FinderTags* tags = nullptr;  // null: no tags are read
  // The inbox exclusion patterns of the watcher's settings (these are their defaults).
  std::vector<std::string> excluded_patterns = {".*", "README.md"};
  // The standards to check; absent: the user's standards file (cached).
  std::optional<std::vector<Standard>> standards;
  // Git states kept across scans; null: read afresh.
  GitStateCache* git = nullptr;
};

// The scan result of a folder, fields in their fixed order (`project_name` first, `last_modified`
// in seconds since the epoch); nothing when the path does not exist or is not a folder.
std::optional<ojson> scan_project(const std::filesystem::path& path,
                                  const ScanProjectOptions& options = {});

}  // namespace ostrel
