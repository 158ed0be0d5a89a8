/*
 * Reads and edits the reminders syncer's three keys in the router's JSON configuration file.
 * router_reminder_keys reads the file, fills in defaults through reminder_sync_settings and
 * returns only those keys. save_router_reminder_keys holds the router configuration's edit mutex
 * while it rereads the file, applies each key the request holds, and writes the whole object back
 * atomically, so the file's other keys survive. A rejected folder returns its error before
 * anything is written.
 */
#include "watcher/reminders/reminders_config.h"

#include "core/router_control.h"
#include "core/file_io.h"
#include "core/reminder_settings.h"

namespace ostrel {

namespace {

// A request that is not an object counts as holding none of the keys.
bool has(const ojson& request, const char* key) {
  return request.is_object() && request.contains(key);
}

std::optional<std::string> apply_folder(const ojson& value, ojson& file) {
  if (!value.is_string()) return std::string("reminders_folder must be text");
  const std::string folder = value.get<std::string>();
  // An empty folder removes the key instead of storing an empty value, so the reader falls back to
  // its default folder.
  if (folder.empty()) {
    file.erase("reminders_folder");
    return std::nullopt;
  }
  // Accepted: "/srv/notes", "~" alone and "~/notes"; "~other" and "notes/dir" fail. folder[0] is
  // safe because the empty case returned above.
  if (folder.find('\0') != std::string::npos ||
      !(folder[0] == '/' || folder == "~" || folder.rfind("~/", 0) == 0)) {
    return "reminders_folder must be an absolute path: " + folder;
  }
  file["reminders_folder"] = folder;
  return std::nullopt;
}

void apply_rules(const ojson& value, ojson& file) {
  if (!value.is_object()) return;
  // Starts from the stored rules with defaults filled in, so a request naming one rule keeps all
  // the others; unknown rule names and non-boolean values are dropped without an error.
  ojson rules = reminder_sync_settings(file).import_rules;
  const ojson known = default_import_rules();
  for (const auto& item : value.items()) {
    if (known.contains(item.key()) && item.value().is_boolean()) rules[item.key()] = item.value();
  }
  file["import_rules"] = rules;
}

}  // namespace

ojson router_reminder_keys(const std::filesystem::path& router_config) {
  JsonFileRead read = read_json_file(router_config);
  const ojson stored = read.value && read.value->is_object() ? *read.value : ojson::object();
  ReminderSyncSettings s = reminder_sync_settings(stored);
  ojson out = ojson::object();
  out["reminders_folder"] = s.folder;
  out["refresh_interval"] = s.refresh_interval;
  out["import_rules"] = s.import_rules;
  return out;
}

std::optional<std::string> save_router_reminder_keys(const std::filesystem::path& router_config,
                                                     const ojson& request) {
  // A request with none of the keys returns at once, without locking, reading or writing the file.
  if (!has(request, "reminders_folder") && !has(request, "refresh_interval") &&
      !has(request, "import_rules")) {
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(router_config_edit_mutex());
  JsonFileRead read = read_json_file(router_config);
  // A missing file starts as an empty object; a file that exists but cannot be read or parsed is
  // reported instead of overwritten.
  if (!read.missing && !read.value)
    return "Could not read " + router_config.string() + ": " + read.error;
  ojson file = read.value ? *read.value : ojson::object();
  if (!file.is_object()) return router_config.string() + " does not hold a JSON object";

  if (has(request, "reminders_folder")) {
    if (auto error = apply_folder(request["reminders_folder"], file)) return error;
  }
  // An interval that is not a number is ignored, not reported as an error.
  if (has(request, "refresh_interval") && request["refresh_interval"].is_number()) {
    file["refresh_interval"] = clamp_refresh_interval(request["refresh_interval"].get<double>());
  }
  if (has(request, "import_rules")) apply_rules(request["import_rules"], file);
  return write_file_atomic(router_config, dump_file_json(file));
}

}  // namespace ostrel
