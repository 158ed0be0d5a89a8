/*
 * Builds the router's default configuration, loads the file over it, and reads single groups out
 * of the merged result; expand_user turns the stored "~" paths into real ones.
 */
#include "router/router_config.h"

#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/reminder_settings.h"

namespace ostrel {

ojson default_router_config() {
  ojson config = ojson::object();
  config["refresh_interval"] = 30;
  config["inbox_routing"] = {{"enabled", true},
                             {"inbox_dir", "~/Dropbox/.in"},
                             {"filters_path", "~/.claude/inbox-filters.yaml"}};
  config["embedding_routing"] = {
      {"enabled", true}, {"auto_route_threshold", 0.55}, {"suggest_threshold", 0.35}};
  // The default output folder is the Desktop, which the reminders service refuses as a place for
  // its Markdown copy, so by default no copy is written.
  config["output_folder"] = (home_dir() / "Desktop").string();
  config["filename"] = "reminders.md";
  config["import_rules"] = default_import_rules();
  config["reminders_folder"] = default_reminders_folder().string();
  return config;
}

ojson load_router_config(const fs::path& path) {
  ojson defaults = default_router_config();
  JsonFileRead read = read_json_file(path);
  if (read.missing) return defaults;
  if (!read.value || !read.value->is_object()) {
    // A file that parsed to something other than an object and a file that failed to parse get
    // different messages.
    std::string error = read.value ? path.string() + ": the file does not hold a JSON object"
                                   : describe_config_error(path, read.error);
    log_error("Error loading config: " + error + ", using defaults");
    return defaults;
  }
  log_info("Loaded configuration from " + path.string());
  return merge_config(defaults, *read.value);
}

fs::path default_router_config_path() {
  return home_dir() / ".ostrel-config.json";
}

fs::path expand_user(const std::string& text) {
  if (text == "~") return home_dir();
  // Only "~" and "~/..." are expanded: "~/x" becomes the home folder plus x, while "~x" stays
  // literal.
  if (text.rfind("~/", 0) == 0) return home_dir() / text.substr(2);
  return fs::path(text);
}

InboxRoutingSettings inbox_routing_settings(const ojson& config) {
  InboxRoutingSettings s;
  const ojson group =
      config.is_object() && config.contains("inbox_routing") ? config["inbox_routing"] : ojson();
  s.enabled = json_bool(group, "enabled", s.enabled);
  s.inbox_dir = json_string(group, "inbox_dir", s.inbox_dir);
  s.filters_path = json_string(group, "filters_path", s.filters_path);
  return s;
}

}  // namespace ostrel
