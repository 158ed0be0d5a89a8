/*
 * Ties the reminders folder to the watcher's files. The constructor reads the configuration, and
 * apply_settings builds a store, a syncer, a mover and a folder observer from it, with the syncer
 * and the mover sharing that one store. On each tick() the loop reloads settings when the file's
 * time changes and retries the observer while the folder is missing. It re-reads once events have
 * settled or the refresh interval has passed, and serves the trigger file. The observer's callback
 * touches only the atomics stale_ and last_event_.
 */
#include "router/reminders_service.h"

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "router/router_config.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// A burst of file events (a sync tool writing many files) is read once it has settled.
constexpr auto kQuiet = std::chrono::milliseconds(300);

// A missing, unreadable or non-object file is passed on as an empty object, so
// reminder_sync_settings always receives an object.
ReminderSyncSettings read_settings(const fs::path& config_path) {
  JsonFileRead read = read_json_file(config_path);
  return reminder_sync_settings(read.value && read.value->is_object() ? *read.value
                                                                      : ojson::object());
}

// Any error gives nullopt, so a configuration that is still missing compares equal to the last
// check and causes no reload; once the file appears its time differs and the settings are read.
std::optional<fs::file_time_type> modified_time(const fs::path& file) {
  std::error_code ec;
  auto t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return t;
}

// The dashboard keeps this switch in the watcher's configuration; read at every move.
bool project_matching_only() {
  JsonFileRead read = read_json_file(home_dir() / ".varnholt-config.json");
  if (!read.value || !read.value->is_object()) return false;
  auto connector = read.value->find("reminders_connector");
  return connector != read.value->end() && json_bool(*connector, "project_matching_only", false);
}

fs::path data_folder() {
  return home_dir() / "Dropbox" / "Apps" / "Ostrel";
}

// The user's own copy of the Markdown list. Left out on the Desktop, where it would show among
// the items offered for import, and a move of it would only bring it back.
std::optional<fs::path> markdown_copy(const ReminderSyncSettings& s) {
  // Any of these gives no copy: no output folder, a filename that is not a plain name, a folder
  // that does not exist, the Desktop itself, or the data folder's own reminders.md, which sync
  // already writes.
  if (s.output_folder.empty() || !is_plain_name(s.filename)) return std::nullopt;
  const fs::path folder = expand_user(s.output_folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  if (canonical_form(folder) == canonical_form(home_dir() / "Desktop")) return std::nullopt;
  const fs::path file = folder / s.filename;
  if (canonical_form(file) == canonical_form(data_folder() / "reminders.md")) return std::nullopt;
  return file;
}

}  // namespace

RemindersService::RemindersService(fs::path config_path, fs::path inbox,
                                   std::function<bool(const std::string&)> matches_project)
    : config_path_(std::move(config_path)),
      inbox_(std::move(inbox)),
      trigger_(home_dir() / ".ostrel-trigger"),
      matches_project_(std::move(matches_project)) {
  // The time is taken before the read, so an edit landing during the read leaves a newer time on
  // disk and the next tick reads the file again.
  config_time_ = modified_time(config_path_);
  apply_settings(read_settings(config_path_));
}

RemindersService::~RemindersService() {
  stop();
}

void RemindersService::apply_settings(const ReminderSyncSettings& settings) {
  settings_ = settings;
  // The old folder's observer is stopped and dropped here; watch_folder below makes the
  // replacement for the new folder.
  if (observer_) observer_->stop();
  observer_.reset();
  folder_ = expand_user(settings.folder);
  store_ = make_ical_reminder_store(folder_);
  sync_ = std::make_unique<RemindersSync>(data_folder(), markdown_copy(settings));
  mover_ = std::make_unique<RemindersMover>(
      store_, inbox_, default_move_journal(), [this](const Reminder& r) {
        return !project_matching_only() || (matches_project_ && matches_project_(r.title));
      });
  folder_missing_logged_ = false;
  log_info("Reminders folder: " + folder_.string());
  watch_folder();
  // Forces a full read against the new store on the next tick.
  stale_ = true;
}

void RemindersService::reload_settings_if_changed() {
  auto now = modified_time(config_path_);
  if (now == config_time_) return;
  config_time_ = now;
  ReminderSyncSettings next = read_settings(config_path_);
  // Only these four fields rebuild the store, syncer, mover and observer; any other change is just
  // kept in settings_.
  if (next.folder == settings_.folder && next.refresh_interval == settings_.refresh_interval &&
      next.output_folder == settings_.output_folder && next.filename == settings_.filename) {
    settings_ = next;
    return;
  }
  log_info("Reminders settings changed");
  apply_settings(next);
}

void RemindersService::watch_folder() {
  std::error_code ec;
  // A missing folder is logged once until it exists; tick keeps calling this while observer_ is
  // empty.
  if (!fs::is_directory(folder_, ec)) {
    if (!folder_missing_logged_)
      log_info("Reminders folder does not exist yet: " + folder_.string());
    folder_missing_logged_ = true;
    return;
  }
  auto observer = make_file_observer();
  observer->schedule(folder_, /*recursive=*/true, [this](const FileEvent&) {
    // The steady clock's tick count is stored instead of a time_point so the observer's thread can
    // write it atomically.
    last_event_ = Clock::now().time_since_epoch().count();
    stale_ = true;
  });
  // On failure observer_ stays empty, so the next tick tries again.
  if (!observer->start()) {
    log_error("Could not watch the reminders folder: " + folder_.string());
    return;
  }
  observer_ = std::move(observer);
  folder_missing_logged_ = false;
}

void RemindersService::sync_now() {
  stale_ = false;  // events during the read mark it stale again
  // Set even when the folder is missing, so the periodic re-read waits a full interval before
  // trying again.
  last_full_read_ = Clock::now();
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return;
  sync_->sync(*store_);
}

void RemindersService::start(std::mutex& pass_mutex) {
  {
    std::lock_guard<std::mutex> lock(pass_mutex);
    // Held across the whole recovery so no routing pass runs between a journal's task files and
    // their completions.
    mover_->recover();
  }
  tick(pass_mutex);
}

void RemindersService::tick(std::mutex& pass_mutex) {
  reload_settings_if_changed();
  if (!observer_) {
    watch_folder();
    // A folder that has just appeared was not watched until now, so its contents are read at once.
    if (observer_) stale_ = true;
  }
  const auto now = Clock::now();
  // last_event_ starts at 0, the clock's epoch, so before any event since_event covers the whole
  // uptime and passes kQuiet. An event 100 ms ago gives 100 ms, under 300, so the read waits for
  // the burst to settle.
  const auto since_event = now - Clock::time_point(Clock::duration(last_event_.load()));
  if ((stale_ && since_event >= kQuiet) ||
      now - last_full_read_ >= std::chrono::seconds(settings_.refresh_interval)) {
    sync_now();
  }
  if (entry_exists(trigger_)) {
    {
      std::lock_guard<std::mutex> lock(pass_mutex);
      mover_->run_if_triggered(trigger_);
    }
    // Re-read right after the move so the snapshot drops the reminders that were just completed.
    sync_now();
  }
}

void RemindersService::stop() {
  if (observer_) observer_->stop();
  observer_.reset();
}

}  // namespace ostrel
