#pragma once
// The reminders syncer's keys in the router's configuration file, as the dashboard's reminders
// page reads and changes them through the watcher.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel {

// `reminders_folder`, `refresh_interval` and `import_rules` as stored, defaults filled in.
ojson router_reminder_keys(const std::filesystem::path& router_config);

// Applies those of the three keys that `request` holds to the file, keeping every other key of it.
// A folder must be absolute or start with "~/" (empty restores the default); the interval is held
// to 5..300; only known rules with true or false are taken. The error text, or nullopt; a file
// that is not a JSON object is left alone and reported.
std::optional<std::string> save_router_reminder_keys(const std::filesystem::path& router_config,
                                                     const ojson& request);

}  // namespace ostrel
