#pragma once
// The open reminders as the reminders syncer leaves them in the data folder, and the marker files
// the watcher keeps beside them. Nothing is cached: every call reads the disk afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel {

struct ReminderFiles {
  std::filesystem::path data_json;  // ~/Dropbox/Apps/Ostrel/reminders-data.json
  std::filesystem::path markdown;   // reminders.md beside it, read only without the JSON file
  std::filesystem::path metadata;   // reminders-metadata.json, read with reminders.md only
  std::filesystem::path trigger;    // ~/.ostrel-trigger: asks the mover to take every reminder
  std::filesystem::path pause_reminders;      // ~/.ostrel-pause-reminders
  std::filesystem::path pause_inbox_routing;  // ~/.ostrel-pause-inbox-routing
  std::filesystem::path old_pause;            // ~/.ostrel-pause, of older versions

  static ReminderFiles for_home(const std::filesystem::path& home);
};

struct ReminderSnapshot {
  ojson reminders = ojson::array();  // entries as the syncer wrote them, further keys kept
  long long count = 0;
  // The entries that are not recurring.
  int importable() const;
};

// The JSON file when it exists, else the Markdown pair. A JSON file that cannot be read, is cut
// short or is not an object gives the empty snapshot and an error line; the Markdown file is not
// consulted then, as it may be older than the JSON file that replaced it.
ReminderSnapshot load_reminder_snapshot(const ReminderFiles& files);

// Marker files: only their existence counts.
bool marker_exists(const std::filesystem::path& marker);
// Creates the marker, or updates the time of one that exists. The error text, or nullopt.
std::optional<std::string> create_marker(const std::filesystem::path& marker);
// Removes the marker; one that is absent is no error.
std::optional<std::string> remove_marker(const std::filesystem::path& marker);

// Turns the old single pause marker into the two new ones; true when it did.
bool migrate_pause_file(const ReminderFiles& files);

// The task file name (without ".md") for a dropped reminder: letters and digits of any script,
// "-", "_" and spaces kept, trimmed, "reminder" when nothing is left, cut to fit a file name.
std::string reminder_task_name(std::string_view title);

}  // namespace ostrel
