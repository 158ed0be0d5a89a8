#pragma once
// The router's configuration file: read once at start, defaults merged in group by group.
#include <filesystem>
#include <string>

#include "core/json.h"

namespace ostrel {

namespace fs = std::filesystem;

// The built-in defaults, in the file's key order.
ojson default_router_config();

// Reads the file and merges it over the defaults. A missing file gives the defaults silently; an
// unreadable one is logged and gives the defaults too.
ojson load_router_config(const fs::path& path);

// "~/.ostrel-config.json" under the home folder.
fs::path default_router_config_path();

// A leading "~" (alone or before "/") becomes the home folder; any other text stays as it is.
fs::path expand_user(const std::string& text);

// The settings of one group; each reader falls back per key when the group lacks it.
struct InboxRoutingSettings {
  bool enabled = true;
  std::string inbox_dir = "~/Dropbox/.in";  // as written
  std::string filters_path = "~/.claude/inbox-filters.yaml";
};
InboxRoutingSettings inbox_routing_settings(const ojson& config);

}  // namespace ostrel
