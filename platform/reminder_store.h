#pragma once
// The user's reminders (Apple Reminders through EventKit on macOS). The router reads the open
// ones and marks the routed ones completed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct Reminder {
  std::string id;       // stable within one store
  std::string list_id;  // the list (calendar) holding it
  std::string title;
  bool completed = false;  // done or cancelled
  std::optional<std::chrono::system_clock::time_point> due;
  bool recurring = false;  // repeats on a rule
};

struct ReminderList {
  std::string id;
  std::string title;
};

enum class ReminderAccess { not_determined, restricted, denied, full_access, write_only };

class ReminderStore {
 public:
  virtual ~ReminderStore() = default;
  // What the user allowed this process; only full_access lets it read and change reminders.
  virtual ReminderAccess access() = 0;
  // Every reminder list, in the store's order.
  virtual std::vector<ReminderList> reminder_lists() = 0;
  // Fetches all reminders of one list, completed or not. `done` runs once, possibly on another
  // thread and possibly late; it must own everything it touches.
  virtual void fetch_reminders(const ReminderList& list,
                               std::function<void(std::vector<Reminder>)> done) = 0;
  // Writes a changed reminder (title, completed) and commits it. False with a reason otherwise.
  virtual bool save_reminder(const Reminder& reminder, std::string* error) = 0;
};

// The store of this machine, or none with the reason where this build has no backend.
std::unique_ptr<ReminderStore> make_reminder_store(std::string* error);

// Reminders kept as iCalendar files in `folder`, in either layout: a sub-folder is one list with
// one "*.ics" file per to-do (a vdir, as calendar sync tools keep it), and a "*.ics" file directly
// in `folder` is one list of its own. Each VTODO is one reminder (UID, SUMMARY, STATUS or
// COMPLETED, DUE, RRULE). Changes are written back atomically, every other property kept; a file
// that cannot be read back whole is never rewritten.
std::unique_ptr<ReminderStore> make_ical_reminder_store(const std::filesystem::path& folder);

// Where this machine keeps them: $XDG_DATA_HOME/ostrel/reminders, else
// ~/.local/share/ostrel/reminders.
std::filesystem::path default_ical_reminder_folder();

}  // namespace ostrel
