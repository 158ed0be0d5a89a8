/*
 * Reads and writes the router settings file under the home folder. read_settings_file separates a
 * missing file from an unreadable or non-object one. Load falls back to the defaults on error,
 * while save refuses, so a broken file is never overwritten. Save holds the edit mutex from read
 * to write.
 */
#include "watcher/settings/router_settings.h"

#include "core/router_control.h"
#include "core/config.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/reminder_settings.h"

namespace ostrel {

namespace {

std::filesystem::path settings_file(const std::filesystem::path& home) {
  return home / ".ostrel-config.json";
}

// The file's object; nullopt with an error text when it exists and is not one; an empty object
// when it is missing.
std::optional<ojson> read_settings_file(const std::filesystem::path& home, std::string& error) {
  JsonFileRead read = read_json_file(settings_file(home));
  // A missing file becomes an empty object, so the merge below yields exactly the defaults.
  if (read.missing) return ojson::object();
  if (!read.value) {
    error = read.error;
    return std::nullopt;
  }
  if (!read.value->is_object()) {
    error = "the file does not hold a JSON object";
    return std::nullopt;
  }
  return read.value;
}

}  // namespace

ojson default_router_settings(const std::filesystem::path& home) {
  ojson d = ojson::object();
  d["output_folder"] = (home / "Desktop").string();
  d["refresh_interval"] = 30;
  d["filename"] = "reminders.md";
  d["import_rules"] = default_import_rules();
  return d;
}

ojson load_router_settings(const std::filesystem::path& home) {
  std::string error;
  auto file = read_settings_file(home, error);
  if (!file) {
    log_error("Error loading Ostrel config: " + error);
    return default_router_settings(home);
  }
  // As the tests show, a nested object in the file replaces the default's whole value, and unknown
  // keys are carried through.
  return merge_config(default_router_settings(home), *file);
}

std::optional<std::string> save_router_settings(const std::filesystem::path& home,
                                                const ojson& sent) {
  if (!sent.is_object()) return "settings must be an object";
  // Held across read, merge and write, so savers that take the same mutex cannot drop each other's
  // keys.
  std::lock_guard<std::mutex> lock(router_config_edit_mutex());
  std::string error;
  auto file = read_settings_file(home, error);
  if (!file) return "Cannot read " + settings_file(home).string() + ": " + error;
  ojson merged = merge_config(default_router_settings(home), *file);
  // Top-level replacement only: sending {"refresh_interval": 60} changes that one key and keeps
  // every other merged value.
  for (auto it = sent.begin(); it != sent.end(); ++it) merged[it.key()] = it.value();
  // Returns the atomic write's own error text, or nullopt on success.
  return write_file_atomic(settings_file(home), dump_file_json(merged));
}

}  // namespace ostrel
