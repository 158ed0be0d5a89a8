/*
 * Connects the reminders feature to the service. It registers the snapshot keys that each push
 * reads, hooks in the automatic import, and handles the messages for moving reminders, the two
 * pause switches and the reminders settings. All shared state lives on disk as snapshot files and
 * marker files located through files(). Handlers create or remove markers, and their follow-ups
 * broadcast the new state. Moving one reminder writes a task file into the project's .in folder
 * and then runs the completion script as a child process. Moving them all only drops the trigger
 * marker for the mover. A per-thread record lets the list key and the count key of one push share
 * a single read.
 */
#include "watcher/reminders/reminder_messages.h"

#include <chrono>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/utf8_text.h"
#include "watcher/operations/item_operations.h"
#include "watcher/reminders/reminder_snapshot.h"
#include "watcher/reminders/reminders_config.h"
#include "watcher/request_context.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// How long after creating the trigger the clients are pushed an update, so that the mover has had
// time to take the reminders.
constexpr auto kImportWait = std::chrono::seconds(5);
// A script run longer than this counts as a failure; the log text in mark_reminder_complete
// repeats the 5 seconds, so both must change together.
constexpr auto kScriptTimeLimit = std::chrono::seconds(5);
constexpr const char* kScriptName = "mark-reminder-complete.py";

// Built afresh from the home folder on every call, so no path is held between calls.
ReminderFiles files() {
  return ReminderFiles::for_home(home_dir());
}

// One push reads the snapshot once, so its list and its count come from the same file: the
// "reminders" key is built first and leaves its read here for "reminder_count" on that thread.
struct LastRead {
  // When the snapshot was read; count_for_push reuses it only while it is younger than one second.
  std::chrono::steady_clock::time_point at;
  ReminderSnapshot snapshot;
};
// Being thread_local, each thread sees only its own last read, so a push built on one thread never
// takes the count of a read made on another.
thread_local std::optional<LastRead> last_read;

ReminderSnapshot read_for_push() {
  last_read = LastRead{std::chrono::steady_clock::now(), load_reminder_snapshot(files())};
  return last_read->snapshot;
}

long long count_for_push() {
  // Example: the list is read at t and the count is asked at t+0.2 s on the same thread, so the
  // stored count is returned; at t+1.5 s the file is read again. The count is the snapshot's
  // count, which can differ from the list length when the JSON file states its own count.
  if (last_read && std::chrono::steady_clock::now() - last_read->at < std::chrono::seconds(1)) {
    return last_read->snapshot.count;
  }
  return load_reminder_snapshot(files()).count;
}

// This path also appears in the warning when neither script exists, even when the shipped one was
// looked for too.
fs::path user_script() {
  return home_dir() / ".claude" / "scripts" / kScriptName;
}

// The user's own script first; otherwise the one shipped with the service, which marks the to-do
// done in the router's reminders folder.
std::optional<fs::path> completion_script() {
  if (entry_exists(user_script())) return user_script();
  fs::path shipped = service_folder() / "scripts" / kScriptName;
  if (entry_exists(shipped)) return shipped;
  return std::nullopt;
}

// Returns true only when the script started, finished within the time limit and exited with 0.
// Every other outcome is logged and returns false. The title is passed as one argument after the
// script path.
bool mark_reminder_complete(const std::string& title) {
  std::optional<fs::path> script = completion_script();
  if (!script) {
    log_warning(std::string(kScriptName) + " not found at " + user_script().string());
    return false;
  }
  ProcessOptions options;
  options.argv = {"python3", script->string(), title};
  options.timeout = kScriptTimeLimit;
  ProcessResult run = run_process(options);
  if (!run.started) {
    log_error("Error marking reminder as complete: " + run.error);
    return false;
  }
  if (run.timed_out) {
    log_error("Error marking reminder as complete: no answer within 5 seconds");
    return false;
  }
  if (run.exit_code != 0) {
    // The task file stays; the reminder stays open where the script keeps it.
    log_warning(std::string(kScriptName) + " did not mark '" + title + "': " + trim(run.err));
    return false;
  }
  log_info("Marked reminder '" + title + "' as complete");
  return true;
}

// Sets or clears a pause marker; the state the marker really has afterwards, and the error.
std::pair<bool, std::optional<std::string>> set_marker(const fs::path& marker, bool paused) {
  // The state comes from disk after the attempt, not from the request. A failed create therefore
  // reports false, and a failed removal reports true, together with the error.
  std::optional<std::string> error = paused ? create_marker(marker) : remove_marker(marker);
  return {marker_exists(marker), error};
}

}  // namespace

// The source lambdas read the disk again on every push. The migration runs first, so the first
// push already sees the split markers. The import step captures the service by reference, so the
// service must outlive this registration.
void install_reminders(VarnholtService& service) {
  migrate_pause_file(files());
  SnapshotSources& sources = service.snapshot_sources();
  sources.set("reminders", [] { return read_for_push().reminders; });
  sources.set("reminder_count", [] { return ojson(count_for_push()); });
  sources.set("paused_reminders", [] { return ojson(marker_exists(files().pause_reminders)); });
  sources.set("paused_inbox_routing",
              [] { return ojson(marker_exists(files().pause_inbox_routing)); });
  service.set_reminder_import_step([&service] { auto_import_reminders(service); });
}

void auto_import_reminders(VarnholtService& service) {
  const ReminderFiles f = files();
  // Recurring entries are not counted. The snapshot is read before the pause check, so a paused
  // state still costs one read.
  const int importable = load_reminder_snapshot(f).importable();
  if (marker_exists(f.pause_reminders) || importable == 0) return;
  if (marker_exists(f.trigger)) return;  // a move is already pending
  log_info("Auto-importing " + std::to_string(importable) + " reminder(s)");
  // create_marker returns an error text or nullopt. A trigger that already exists never reaches
  // this point, because of the check above.
  if (auto error = create_marker(f.trigger)) {
    log_error("Error creating trigger file: " + *error);
    return;
  }
  // By then the mover has taken them in, and the clients see the shorter list.
  service.post_to_loop_after(kImportWait, [&service] { service.broadcast_update(); });
}

// The request is ignored. If the trigger already exists, creating it only updates its time, and
// the reply still reports success; moved is -1 because this side never learns the count.
HandlerResult handle_move_reminders_to_inbox(const ojson&, RequestContext&) {
  ojson reply = make_reply("move_reminders_result");
  if (auto error = create_marker(files().trigger)) {
    log_error("Error creating trigger file: " + *error);
    reply["success"] = false;
    reply["moved"] = 0;
    reply["failed"] = 0;
    reply["message"] = *error;
    return HandlerResult::of(std::move(reply));
  }
  log_info("Created move trigger file for menu bar app");
  reply["success"] = true;
  reply["moved"] = -1;  // the mover reports its own count
  reply["failed"] = 0;
  reply["message"] = "Triggered via menu bar app (check for notification)";
  return HandlerResult::of(std::move(reply));
}

// fail fills out and returns a copy of it, so each early return carries success false and the
// message.
ojson move_reminder_item(const std::string& title, const fs::path& project) {
  ojson out = ojson::object();
  auto fail = [&out](const std::string& message) {
    out["success"] = false;
    out["message"] = message;
    return out;
  };
  std::error_code ec;
  // The error_code overload does not throw; a missing or unreadable path gives false.
  if (!fs::is_directory(project, ec)) {
    return fail("Target project path does not exist: " + project.string());
  }
  const fs::path in_dir = project / ".in";
  // An .in folder that already exists is no error; ec is set only when creation fails.
  fs::create_directories(in_dir, ec);
  if (ec) return fail("Could not create .in/ directory: " + ec.message());
  // Example: the title "Call: Bob/Alice?" gives the file "Call BobAlice.md", whose content is "#
  // Call: Bob/Alice?" followed by a newline. If that name is taken, the timestamp clash style
  // chooses another name rather than overwriting.
  PlacedOutcome placed = create_file_free_name(in_dir, reminder_task_name(title) + ".md",
                                               "# " + title + "\n", ClashStyle::timestamp);
  if (!placed.ok) {
    log_error("Error moving reminder: " + placed.error);
    return fail(placed.error);
  }
  log_info("Created reminder file '" + placed.path.filename().string() + "' in " + in_dir.string());
  // The result is not checked. Once the task file exists, the move is reported as a success even
  // if the script could not mark the reminder done.
  mark_reminder_complete(title);
  out["success"] = true;
  out["message"] = "Moved reminder \"" + title + "\" to " + project.filename().string() + "/.in/";
  return out;
}

// The checks run in order: an empty title first. Then a target unknown to ctx.paths() is reported
// either as missing, when no such folder exists on disk, or as not a known project. Only a known
// project is moved into.
HandlerResult handle_move_reminder_item(const ojson& request, RequestContext& ctx) {
  const std::string title = json_string(request, "reminder_title");
  const std::string target = json_string(request, "target_project_path");
  ojson reply = make_reply("move_reminder_item_result");
  ojson fields;
  std::error_code ec;
  std::optional<fs::path> project = ctx.paths().project(target);
  if (title.empty()) {
    fields = {{"success", false}, {"message", "No reminder title given"}};
  } else if (!project && !fs::is_directory(target, ec)) {
    fields = {{"success", false}, {"message", "Target project path does not exist: " + target}};
  } else if (!project) {
    fields = {{"success", false}, {"message", "Not a known project: " + target}};
  } else {
    fields = move_reminder_item(title, *project);
  }
  // Read before the merge so that only a successful move adds the scan follow-up; update() merges
  // success and message into the reply that make_reply started.
  const bool ok = fields.value("success", false);
  reply.update(fields);
  auto result = HandlerResult::of(std::move(reply));
  if (ok) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_set_pause_reminders(const ojson& request, RequestContext& ctx) {
  const bool paused = json_bool(request, "paused", false);
  // paused is the requested state; state is the one on disk afterwards, and the reply reports that
  // one.
  auto [state, error] = set_marker(files().pause_reminders, paused);
  if (error) {
    log_error("Error setting reminders pause state: " + *error);
  } else {
    log_info(paused ? "Reminders importing paused" : "Reminders importing resumed");
  }
  ojson reply = make_reply("pause_state_reminders");
  reply["paused"] = state;
  // A fresh read, so the client gets the current count together with the switch.
  reply["reminder_count"] = load_reminder_snapshot(files()).count;
  // Every other client sees the switch move too.
  auto result = HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
  ServiceAccess& service = ctx.service;
  // Only resuming queues an import on the loop; pausing never starts one. The lambda holds
  // ctx.service by reference.
  if (!paused) result.then(FollowUp::loop([&service] { service.import_reminders(); }));
  return result;
}

HandlerResult handle_set_pause_inbox_routing(const ojson& request, RequestContext&) {
  const bool paused = json_bool(request, "paused", false);
  // Same marker handling as the reminders switch, but no count is sent and nothing is imported.
  auto [state, error] = set_marker(files().pause_inbox_routing, paused);
  if (error) {
    log_error("Error setting inbox routing pause state: " + *error);
  } else {
    log_info(paused ? "Inbox routing paused" : "Inbox routing resumed");
  }
  ojson reply = make_reply("pause_state_inbox_routing");
  reply["paused"] = state;
  return HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
}

HandlerResult handle_save_reminders_config(const ojson& request, RequestContext& ctx) {
  // A key the request leaves out keeps its stored value: the reminders page sends only what it
  // shows, and an empty request reads the settings back.
  std::optional<std::string> error;
  // Only a request that carries the key changes the service config. The mutator turns a
  // reminders_connector that is missing or not an object into an empty object before setting the
  // flag.
  if (request.contains("project_matching_only")) {
    const bool only = json_bool(request, "project_matching_only", false);
    error = ctx.service.update_config([only](ojson& config) {
      ojson& connector = config["reminders_connector"];
      if (!connector.is_object()) connector = ojson::object();
      connector["project_matching_only"] = only;
    });
  }
  const fs::path router_config = home_dir() / ".ostrel-config.json";
  // The router file is written only when the service config step succeeded, and it receives the
  // whole request.
  if (!error) error = save_router_reminder_keys(router_config, request);
  if (error) log_error("Error saving reminders settings: " + *error);

  // The reply is built from what is stored after the attempt, so on an error the client sees the
  // values that were actually kept.
  const ojson config = ctx.service.config();
  auto connector = config.find("reminders_connector");
  ojson reply = make_reply("reminders_config_saved");
  reply["success"] = !error;
  reply["config"] =
      connector != config.end() && connector->is_object() ? *connector : ojson::object();
  reply["settings"] = router_reminder_keys(router_config);
  if (error) reply["error"] = *error;
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
