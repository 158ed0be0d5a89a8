#pragma once
// The loose entries every snapshot lists: the primary inbox and the enabled folder connectors.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel {

// One element of `folder_connectors`, with the defaults of absent keys filled in. The list is
// stored as the dashboard sent it, so every key is read leniently.
struct FolderConnector {
  std::string id;
  std::string label;
  std::string path;
  bool enabled = true;
  bool recursive = false;
  std::vector<std::string> include_patterns;
  std::vector<std::string> exclude_patterns = {".*"};
  // Why its path may not be used (folder_connector_path_problem); such a connector stays in the
  // configuration but counts as disabled.
  std::string refused;
};
FolderConnector folder_connector_from_json(const ojson& value);

// The list used when the configuration has no `folder_connectors`: the Desktop alone.
ojson default_folder_connectors(const std::filesystem::path& home);
// The configured list, or the default one when the key is absent.
ojson get_folder_connectors_config(const ojson& config, const std::filesystem::path& home);
// The configured connectors, parsed; elements that are not objects are passed over. One whose
// path breaks the folder-connector rule (home and watch roots from the configuration) comes back
// disabled, with the reason in `refused`.
std::vector<FolderConnector> folder_connectors(const ojson& config,
                                               const std::filesystem::path& home);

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

// ~/Dropbox/.in
std::filesystem::path primary_inbox_path(const std::filesystem::path& home);

}  // namespace ostrel
