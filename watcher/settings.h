#pragma once
// The watcher's settings, parsed once from its configuration into one typed struct. Code that
// needs a setting takes it from here, never from the configuration's JSON: a new setting is a
// field below and a line in parse_settings().
#include <filesystem>
#include <string>
#include <vector>

#include "core/inbox_layout.h"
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

// A configured path with a leading "~" or "~/" taken as the home folder; other texts as they are.
std::filesystem::path expand_home_path(const std::string& text, const std::filesystem::path& home);

// ~/Dropbox/.in
std::filesystem::path primary_inbox_path(const std::filesystem::path& home);

struct WatcherSettings {
  std::filesystem::path home;
  std::vector<std::filesystem::path> watch_roots;  // `watch_dirs`, "~" expanded, no repeats
  std::filesystem::path output_file;               // the registry file
  int port = 8765;                                 // `websocket_port`
  double debounce_seconds = 2;                     // never negative
  int max_depth = 4;                               // of discovery below each watch root
  double periodic_rescan_minutes = 15;             // 0 or less: no periodic rescan
  bool sync_tags = false;                          // `sync_metadata_to_finder_tags`
  bool open_folder_on_move = false;
  InboxSettings inbox;  // `inbox_organisation`, `inbox_excluded_patterns`
  std::vector<FolderConnector> folder_connectors;  // the configured list, or the default one
  // `extra_project_paths`: project folders outside the watch roots, each scanned like a root of
  // depth 0; "~" expanded.
  std::vector<std::filesystem::path> extra_projects;
  std::vector<std::string> ignored_projects;  // `ignored_projects` paths, as project_list_key
  // The coding agent run for prompts: `agent_command`, a program name looked up on PATH.
  std::string agent_command = "claude";
  double prompt_timeout_seconds = 600;  // `prompt_timeout_seconds`; at least 1
  // `file_search_backend`: "walk" makes the file search use only its own walk (the indexers and
  // locate databases of the machine are left out); anything else picks the best one there is.
  std::string file_search_backend = "auto";
  // Where the Notion and Gmail APIs are reached: `notion_api_url`, `gmail_api_url` (tests point
  // them at local fakes). Google's sign-in addresses come from the user's OAuth client file.
  std::string notion_api_url = "https://api.notion.com";
  std::string gmail_api_url = "https://gmail.googleapis.com";

  std::filesystem::path primary_inbox() const { return primary_inbox_path(home); }
  // The folders of the enabled connectors that name one.
  std::vector<std::filesystem::path> enabled_connector_folders() const;
};

// Every setting of a configuration (defaults already merged in) for a home folder. The inbox
// settings come from the same configuration; see parse_inbox_settings for the file's own.
WatcherSettings parse_settings(const ojson& config, const std::filesystem::path& home);

// The two inbox settings of a configuration file's content; null when the file is missing or
// unreadable, which gives "readiness" and ".*" alone. An absent key takes its default.
InboxSettings parse_inbox_settings(const ojson* file_config);

// A project path in the form the hidden list compares: lexically normal, no trailing separator.
std::string project_list_key(const std::filesystem::path& path);
// The paths of the configuration's `ignored_projects`, in that form.
std::vector<std::string> ignored_project_keys(const ojson& config);

FolderConnector folder_connector_from_json(const ojson& value);
// The list used when the configuration has no `folder_connectors`: the Desktop alone.
ojson default_folder_connectors(const std::filesystem::path& home);
// The configured list, or the default one when the key is absent.
ojson get_folder_connectors_config(const ojson& config, const std::filesystem::path& home);
// The configured connectors, parsed; elements that are not objects are passed over. One whose
// path breaks the folder-connector rule (home and the configuration's watch roots) comes back
// disabled, with the reason in `refused`.
std::vector<FolderConnector> folder_connectors(const ojson& config,
                                               const std::filesystem::path& home);

}  // namespace ostrel
