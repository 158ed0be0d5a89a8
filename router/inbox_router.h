#pragma once
// Routing of the primary inbox (Markdown notes) and of open reminders into project inboxes.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/filter_matcher.h"
#include "core/json.h"
#include "platform/reminder_store.h"
#include "router/classifiers.h"

namespace ostrel {

// How much of a note the rules and classifiers see: its first mebibyte. A note of a gigabyte
// would otherwise be held several times over while it is classified.
inline constexpr std::size_t kNoteClassifiedBytes = 1024 * 1024;

struct FileRouteResult {
  int moved = 0;
  int skipped = 0;
  int errors = 0;
  int llm_routed = 0;
  int llm_suggested = 0;
  int embedding_routed = 0;
  int embedding_suggested = 0;
  std::string error;  // the pass as a whole failed (the inbox could not be listed)
  ojson to_json() const;
  // "1 moved, 0 skipped, ..." as the summary line writes it.
  std::string summary() const;
};

struct ReminderRouteResult {
  int moved = 0;
  int skipped = 0;
  int errors = 0;
  int llm_routed = 0;
  ojson to_json() const;
  std::string summary() const;
};

// The task file name for a reminder title: a slug of at most 100 characters, cut at a word
// boundary, "untitled" when nothing is left, then ".md".
std::string reminder_file_name(std::string_view title);

// The task file for a reminder: its title as heading, and its due date (UTC) when it has one.
std::string reminder_task_text(const Reminder& reminder);

class InboxRouter {
 public:
  // Builds the fallbacks the configuration asks for.
  explicit InboxRouter(const ojson& config, std::shared_ptr<ReminderStore> store = nullptr);
  // With fallbacks chosen by the caller (a test, or a host with its own).
  InboxRouter(const ojson& config, std::shared_ptr<ReminderStore> store, RouterFallbacks fallbacks);

  void reload_filters();
  FileRouteResult route_files();

  void set_event_store(std::shared_ptr<ReminderStore> store);
  ReminderRouteResult route_reminders();
  // Files first, then reminders: {"files": ..., "reminders": ...}.
  ojson route_all();

  bool enabled() const { return enabled_; }
  const fs::path& inbox_dir() const { return inbox_dir_; }
  const FilterMatcher& matcher() const { return matcher_; }

 private:
  enum class Placement { ready, skipped, failed };
  struct ProjectInbox {
    Placement placement;
    fs::path folder;      // when ready
    std::string problem;  // why not, logged for each note sent there
  };
  // The `.in` folder of a target's project, looked up once per run.
  ProjectInbox project_inbox(const std::string& target);
  // The same, worked out: the project folder checked and its `.in` created when missing.
  ProjectInbox find_project_inbox(const std::string& target) const;
  // The folder to place an item in, or none after counting the item as skipped or failed.
  std::optional<fs::path> destination(const std::optional<std::string>& target, int& skipped,
                                      int& errors);
  void route_one_file(const fs::path& path, FileRouteResult& result);
  FileRouteResult route_files_locked();
  ReminderRouteResult route_reminders_locked();
  std::shared_ptr<ReminderStore> ready_store();
  std::optional<std::vector<Reminder>> open_reminders();
  void route_one_reminder(const Reminder& reminder, ReminderRouteResult& result);

  std::mutex run_mutex_;  // one pass, reload or reminders run at a time
  // Project inboxes looked up during the current run, by target.
  std::map<std::string, ProjectInbox> project_inboxes_;
  bool enabled_ = true;
  fs::path inbox_dir_;
  FilterMatcher matcher_;
  std::shared_ptr<ReminderStore> store_;
  RouterFallbacks fallbacks_;
};

}  // namespace ostrel
