#pragma once
// The router's settings file ~/.ostrel-config.json as the dashboard edits it: four defaults
// overlaid key by key (top level) with the file, keys the watcher does not know kept in place.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel {

ojson default_router_settings(const std::filesystem::path& home);

// Defaults overlaid with the file. A missing file gives the defaults; an unreadable or malformed
// one gives the defaults and one error line.
ojson load_router_settings(const std::filesystem::path& home);

// Overlays `sent` (an object) on the current settings and replaces the file atomically with the
// whole result. A file that exists but cannot be read as a JSON object is left alone (the save
// fails) rather than replaced by defaults. Returns the error text, or nullopt.
std::optional<std::string> save_router_settings(const std::filesystem::path& home,
                                                const ojson& sent);

}  // namespace ostrel
