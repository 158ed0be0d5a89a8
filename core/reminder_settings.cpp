/*
 * Builds the reminders syncer's settings from a configuration object, using a default for each key
 * that is missing or of the wrong type. A non-object configuration yields all defaults. Import
 * rules start from the full default set, and only boolean entries in the file override or add
 * switches.
 */
#include "core/reminder_settings.h"

#include <cmath>
#include <cstdlib>

#include "core/paths.h"

namespace ostrel {

std::filesystem::path default_reminders_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when set and absolute; an empty or relative value falls back to
  // ~/.local/share.
  std::filesystem::path base =
      data && *data == '/' ? std::filesystem::path(data) : home_dir() / ".local" / "share";
  return base / "ostrel" / "reminders";
}

ojson default_import_rules() {
  return {{"priority", true},
          {"flag", true},
          {"tags", true},
          {"url", true},
          {"due_date", false},
          {"time_alert", false},
          {"location_alert", false},
          {"recurring", false},
          {"urgent", false}};
}

int clamp_refresh_interval(double seconds) {
  if (!std::isfinite(seconds)) return 30;
  // std::round sends halves away from zero: 4.4 gives 4, held up to 5; 42.5 gives 43; 300.4 gives
  // 300.
  double rounded = std::round(seconds);
  if (rounded < 5) return 5;
  if (rounded > 300) return 300;
  return static_cast<int>(rounded);
}

ReminderSyncSettings reminder_sync_settings(const ojson& config) {
  ReminderSyncSettings s;
  s.folder = json_string(config, "reminders_folder", "");
  if (s.folder.empty()) s.folder = default_reminders_folder().string();
  // find is only valid on objects, so any other configuration gets end() and skips the key.
  auto interval = config.is_object() ? config.find("refresh_interval") : config.end();
  if (config.is_object() && interval != config.end() && interval->is_number()) {
    s.refresh_interval = clamp_refresh_interval(interval->get<double>());
  }
  s.output_folder = json_string(config, "output_folder", (home_dir() / "Desktop").string());
  // The current value, "reminders.md", is the fallback.
  s.filename = json_string(config, "filename", s.filename);
  s.import_rules = default_import_rules();
  auto rules = config.is_object() ? config.find("import_rules") : config.end();
  if (config.is_object() && rules != config.end() && rules->is_object()) {
    for (const auto& item : rules->items()) {
      // Non-boolean values are ignored, so the default switch stays; boolean keys not among the
      // defaults are added as well.
      if (item.value().is_boolean()) s.import_rules[item.key()] = item.value();
    }
  }
  return s;
}

}  // namespace ostrel
