/*
 * Turns a configuration (defaults already merged) into one WatcherSettings. Each field starts at
 * its struct default, which is also the fallback passed to the lenient json_* readers, so an
 * absent or wrongly typed key keeps the default. Folder lists are "~"-expanded and stripped of
 * repeats, and folder connectors are parsed and checked against the path policy, keeping refused
 * ones in the list but disabled. The inbox settings are read by the same parse_inbox_settings that
 * reads the file's own content.
 */
#include "watcher/settings.h"

#include <algorithm>
#include <limits>

#include "watcher/path_policy.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The texts of a list; a value that is not a list gives none, `fallback` when the key is absent.
std::vector<std::string> string_list(const ojson& obj, const char* key,
                                     std::vector<std::string> fallback) {
  // Three cases: absent key gives the fallback, a non-list gives an empty list, and in a list only
  // the strings are kept, so ["*.tmp", 3] gives {"*.tmp"}.
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  std::vector<std::string> out;
  if (!it->is_array()) return out;
  for (const ojson& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::vector<fs::path> folder_list(const ojson& config, const char* key, const fs::path& home) {
  std::vector<fs::path> roots;
  auto it = config.find(key);
  if (it == config.end() || !it->is_array()) return roots;
  for (const ojson& v : *it) {
    if (!v.is_string()) continue;
    fs::path folder = expand_home_path(v.get<std::string>(), home);
    // The same folder twice would be scanned and watched twice.
    const fs::path key = (folder / "").lexically_normal();
    bool seen = std::any_of(roots.begin(), roots.end(),
                            [&](const fs::path& r) { return (r / "").lexically_normal() == key; });
    if (!seen) roots.push_back(std::move(folder));
  }
  return roots;
}

fs::path default_output_file(const fs::path& home) {
  // Used when `output_file` is absent, not a string, or empty.
  return home / "Dropbox" / "Apps" / "Ostrel" / "projects.json";
}

}  // namespace

fs::path expand_home_path(const std::string& text, const fs::path& home) {
  // Only an exact "~" or a leading "~/" is expanded; "~user" or "a/~/b" come back unchanged, and
  // "~/Projects" becomes home/"Projects".
  if (text == "~") return home;
  if (text.starts_with("~/")) return home / text.substr(2);
  return text;
}

fs::path primary_inbox_path(const fs::path& home) {
  return home / "Dropbox" / ".in";
}

std::vector<fs::path> WatcherSettings::enabled_connector_folders() const {
  std::vector<fs::path> folders;
  for (const FolderConnector& c : folder_connectors) {
    // Connectors refused by the path policy already have `enabled` false from folder_connectors,
    // so they are left out here too.
    if (c.enabled && !c.path.empty()) folders.emplace_back(c.path);
  }
  return folders;
}

WatcherSettings parse_settings(const ojson& config, const fs::path& home) {
  WatcherSettings s;
  s.home = home;
  s.watch_roots = folder_list(config, "watch_dirs", home);
  std::string output = json_string(config, "output_file");
  // Not a path: the default place.
  s.output_file = output.empty() ? default_output_file(home) : fs::path(output);
  // Saturated, not cut to int: the server refuses a number outside the port range.
  s.port = static_cast<int>(std::clamp<long long>(json_int(config, "websocket_port", s.port),
                                                  std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
  // A negative debounce becomes 0; the rescan interval below is not clamped, since 0 or less means
  // no rescan.
  s.debounce_seconds = std::max(0.0, json_number(config, "debounce_seconds", s.debounce_seconds));
  s.max_depth = static_cast<int>(json_int(config, "max_depth", s.max_depth));
  s.periodic_rescan_minutes =
      json_number(config, "periodic_rescan_minutes", s.periodic_rescan_minutes);
  s.sync_tags = json_bool(config, "sync_metadata_to_finder_tags", s.sync_tags);
  s.open_folder_on_move = json_bool(config, "open_folder_on_move", s.open_folder_on_move);
  s.agent_command = json_string(config, "agent_command", s.agent_command);
  s.file_search_backend = json_string(config, "file_search_backend", s.file_search_backend);
  s.notion_api_url = json_string(config, "notion_api_url", s.notion_api_url);
  s.gmail_api_url = json_string(config, "gmail_api_url", s.gmail_api_url);
  s.prompt_timeout_seconds =
      std::max(1.0, json_number(config, "prompt_timeout_seconds", s.prompt_timeout_seconds));
  // The pointer is never null here, so this reads the merged configuration; only a configuration
  // that is not an object gives ".*" alone.
  s.inbox = parse_inbox_settings(&config);
  s.folder_connectors = folder_connectors(config, home);
  s.extra_projects = folder_list(config, "extra_project_paths", home);
  s.ignored_projects = ignored_project_keys(config);
  return s;
}

std::string project_list_key(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> ignored_project_keys(const ojson& config) {
  std::vector<std::string> keys;
  auto it = config.find("ignored_projects");
  if (it == config.end() || !it->is_array()) return keys;
  for (const ojson& entry : *it) {
    // Entries that are not objects, or have no non-empty `path`, are skipped.
    if (!entry.is_object()) continue;
    const std::string path = json_string(entry, "path");
    if (!path.empty()) keys.push_back(project_list_key(path));
  }
  return keys;
}

InboxSettings parse_inbox_settings(const ojson* file_config) {
  InboxSettings s;
  // Missing and unreadable files are treated alike, with a list differing from the InboxSettings
  // default.
  if (!file_config || !file_config->is_object()) {
    s.excluded_patterns = {".*"};
    return s;
  }
  s.organisation = json_string(*file_config, "inbox_organisation", s.organisation);
  s.excluded_patterns = string_list(*file_config, "inbox_excluded_patterns", s.excluded_patterns);
  return s;
}

FolderConnector folder_connector_from_json(const ojson& value) {
  FolderConnector c;
  // A non-object element gives an enabled connector with no path, which
  // enabled_connector_folders() skips.
  if (!value.is_object()) return c;
  c.id = json_string(value, "id");
  // The label falls back to the id, so a connector sent with only an id still has something to
  // show.
  c.label = json_string(value, "label", c.id);
  c.path = json_string(value, "path");
  c.enabled = json_bool(value, "enabled", true);
  c.recursive = json_bool(value, "recursive", false);
  c.include_patterns = string_list(value, "include_patterns", {});
  c.exclude_patterns = string_list(value, "exclude_patterns", {".*"});
  return c;
}

ojson default_folder_connectors(const fs::path& home) {
  ojson desktop = ojson::object();
  desktop["id"] = "desktop";
  desktop["label"] = "Desktop";
  desktop["path"] = (home / "Desktop").string();
  desktop["enabled"] = true;
  desktop["recursive"] = false;
  desktop["include_patterns"] = ojson::array();
  desktop["exclude_patterns"] = ojson::array({".*"});
  return ojson::array({desktop});
}

ojson get_folder_connectors_config(const ojson& config, const fs::path& home) {
  auto it = config.find("folder_connectors");
  // A null value counts as absent; any other value, even one that is not a list, is returned as it
  // is.
  if (it == config.end() || it->is_null()) return default_folder_connectors(home);
  return *it;
}

std::vector<FolderConnector> folder_connectors(const ojson& config, const fs::path& home) {
  std::vector<FolderConnector> out;
  const ojson list = get_folder_connectors_config(config, home);
  // A configured value that is not a list gives no connectors at all, not the default one.
  if (!list.is_array()) return out;
  // The watch roots are parsed once, as the policy compares every connector path against the same
  // list.
  const std::vector<fs::path> roots = folder_list(config, "watch_dirs", home);
  for (const ojson& v : list) {
    if (!v.is_object()) continue;
    FolderConnector c = folder_connector_from_json(v);
    std::error_code ec;
    // A folder that is not there is passed over by the listing and the watching anyway, quietly.
    if (c.enabled && !c.path.empty() && fs::is_directory(c.path, ec)) {
      if (auto problem = folder_connector_path_problem(c.path, home, roots)) {
        c.enabled = false;
        c.refused = *problem;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace ostrel
