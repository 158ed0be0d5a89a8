#pragma once
// The "initial" and "update" messages and the HTTP registry document, built from their sources at
// the moment of sending.
//
// Each key other than `projects` comes from a source another module sets once at start-up:
//
//   service.snapshot_sources().set("inbox", [&service] { return list_primary_inbox(...); });
//
// Keys: inbox, desktop, spotlight, notion, gmail, reminders (lists), paused_reminders,
// paused_inbox_routing (booleans), reminder_count (integer), config_error (text, null when every
// configuration file reads), connector_items (object: connector name -> its items, for the
// connectors without a key of their own), memory_stats (object; "update" only), prompt_executions
// (list), auto_refine_status (object) and editor_available (boolean), these three "initial" only.
// A key without a source gives its empty value; a source that throws gives the empty value too
// (logged), so one failing source never breaks a snapshot.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel {

class SnapshotSources {
 public:
  using Source = std::function<ojson()>;

  // Sets the source of one key (see above). Sources may run on the event loop or a worker thread.
  void set(const std::string& key, Source source);
  // The source's value, or the key's empty value.
  ojson value(const std::string& key) const;
  // The empty value of a key: [] for lists, false, 0 or {}.
  static ojson empty_value(const std::string& key);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Source> sources_;
};

// "initial" or "update": type, timestamp, projects (the client view), then the sources' keys in
// their fixed order; "update" ends with memory_stats.
ojson build_snapshot(std::string_view type, ojson projects_view, const SnapshotSources& sources);
// The same message printed (dump_message) around a client view that is already text.
std::string snapshot_text(std::string_view type, std::string_view projects_text,
                          const SnapshotSources& sources);

// The "/projects.json" document: version 2, last_updated, projects, inbox, desktop, reminders,
// paused_reminders, paused_inbox_routing, reminder_count.
ojson build_projects_document(ojson projects_view, const SnapshotSources& sources);
// The same document printed compactly (dump_message) around a client view that is already text.
std::string projects_document_message(std::string_view projects_text,
                                      const SnapshotSources& sources);

}  // namespace ostrel
