#pragma once
// The reminders and the two pause switches: the snapshot keys of every push, the five messages,
// the automatic import and the start-up migration of the old pause marker.
//
// The watcher never reads reminders itself: the syncer keeps the snapshot files, and the mover
// takes every reminder into the inbox when the trigger file appears (both are part of the router
// on Linux). A reminder dropped on a project becomes a task file there, and the completion script
// marks it done.
#include <filesystem>
#include <string>

#include "watcher/dispatcher.h"

namespace ostrel {

class VarnholtService;

// Snapshot sources, the import after periodic scans and reminder-file changes, and the migration
// (the handlers below are rows of the message table). Called once, before the first scan.
void install_reminders(VarnholtService& service);

HandlerResult handle_move_reminders_to_inbox(const ojson& request, RequestContext& ctx);
HandlerResult handle_move_reminder_item(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_pause_reminders(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_pause_inbox_routing(const ojson& request, RequestContext& ctx);
HandlerResult handle_save_reminders_config(const ojson& request, RequestContext& ctx);

// Creates the trigger when importable reminders wait, nothing is paused and no move is pending;
// pushes an update five seconds later. Runs on the event loop.
void auto_import_reminders(VarnholtService& service);

// Writes the task file for a dropped reminder into the project's `.in` (never replacing a file)
// and asks the completion script to mark it done. The reply's fields after `timestamp`.
ojson move_reminder_item(const std::string& title, const std::filesystem::path& project);

}  // namespace ostrel
