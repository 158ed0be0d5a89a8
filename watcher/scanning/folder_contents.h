#pragma once
// The loose entries every snapshot lists: the primary inbox and the enabled folder connectors.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "watcher/settings.h"

namespace ostrel {

// Whether a name matches one of the global inbox exclusion patterns.
bool is_excluded_name(const std::string& name, const std::vector<std::string>& patterns);

// Entries of the enabled connectors (`name`, `path`, `is_dir`, `is_excluded`, `connector_id`,
// `connector_label`), sorted by connector id and then by lower-case name. A connector that
// cannot be listed is logged and keeps what was gathered.
ojson get_all_folder_contents(const std::vector<FolderConnector>& connectors,
                              const std::vector<std::string>& excluded_patterns);

// Direct entries of the primary inbox (`name`, `path`, `is_dir`, `is_excluded`) other than hidden
// ones and the done, later and closed folders, sorted by lower-case name.
ojson get_primary_inbox_contents(const std::filesystem::path& inbox,
                                 const std::vector<std::string>& excluded_patterns);

}  // namespace ostrel
