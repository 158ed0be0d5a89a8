#pragma once
// The reminders syncer's keys in the router's configuration file: read by the router, which
// applies them, and by the watcher, which saves them for the dashboard.
#include <filesystem>
#include <string>

#include "core/json.h"

namespace ostrel {

struct ReminderSyncSettings {
  std::string folder;         // "reminders_folder": the to-do folder, as written ("~/" allowed)
  int refresh_interval = 30;  // "refresh_interval": seconds between full re-reads, 5..300
  std::string output_folder;  // "output_folder" and "filename": a Markdown copy of the list
  std::string filename = "reminders.md";
  ojson import_rules;  // "import_rules": per-property switches, defaults filled in
};

// $XDG_DATA_HOME/ostrel/reminders, else ~/.local/share/ostrel/reminders.
std::filesystem::path default_reminders_folder();

// The per-property switches with their defaults, in the dashboard's order.
ojson default_import_rules();

// Seconds as the dashboard writes them: rounded and held to 5..300; anything not finite gives 30.
int clamp_refresh_interval(double seconds);

// The settings of a configuration object (the file merged over the defaults, or the file alone).
ReminderSyncSettings reminder_sync_settings(const ojson& router_config);

}  // namespace ostrel
