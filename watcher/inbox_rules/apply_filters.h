#pragma once
// The filter rules applied by the watcher itself: to the primary inbox after every scan, and to the
// entries of the folder connectors when the dashboard asks ("desktop filters").
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/filter_file.h"
#include "core/json.h"
#include "watcher/settings.h"

namespace ostrel {

class VarnholtService;

// The folder a rule's target names, when items may be filed there: an absolute path to an existing
// folder below a watch root (or one of the extra project folders), in canonical form. A project
// path that leads anywhere else receives nothing.
std::optional<std::filesystem::path> filter_target_folder(const std::string& project_path,
                                                          const WatcherSettings& settings);

// Applies the rules to the entries of the primary inbox; the results of the moves that succeeded.
std::vector<ojson> apply_inbox_filters(const WatcherSettings& settings);

// Applies the rules to the listed folder-connector entries (`name`, `path`, `is_dir` each). The
// result's `success`, `items_moved` and `message`.
ojson apply_desktop_filters(const WatcherSettings& settings, const ojson& listing);

// What the rules would do, moving nothing: for each entry of the primary inbox and of the listed
// folder-connector entries, its `name`, `path`, `source` ("Inbox" or the connector's label), the
// deciding `rule` (its number in the file, or null), the keyword or pattern it `matched`, its
// `target`, whether it `would_move`, and the `reason` when not.
ojson preview_filters(const WatcherSettings& settings, const FilterSet& filters,
                      const ojson& listing);

// Plugs the primary-inbox filters in as the step after every scan.
void install_inbox_rules(VarnholtService& service);

}  // namespace ostrel
