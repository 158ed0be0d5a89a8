#pragma once
// The reminders mover: turns every open reminder into a task file in the primary inbox and marks
// it completed in the store, when the watcher asks for it with the trigger file.
//
// Nothing is lost and nothing is doubled when the process dies half-way: the planned task files
// are written to a journal first; a reminder is marked completed only after its task file
// exists; and the next run (or the next start) finishes what the journal still holds before
// anything else, re-using a task file that is already there.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reminder_store.h"

namespace ostrel {

struct ReminderMoveResult {
  int moved = 0;
  int failed = 0;
};

class RemindersMover {
 public:
  // `wanted`, when given, picks the reminders to move (the others stay open).
  using Wanted = std::function<bool(const Reminder&)>;
  RemindersMover(std::shared_ptr<ReminderStore> store, std::filesystem::path inbox,
                 std::filesystem::path journal, Wanted wanted = {});

  // Finishes an interrupted run from the journal. Safe to call at any time.
  ReminderMoveResult recover();
  // Moves every open, non-repeating reminder into the inbox (after recover()).
  ReminderMoveResult move_all();
  // When the trigger exists: move_all(), then removes the trigger unless it was asked for again
  // meanwhile (its time changed), in which case the move runs again.
  void run_if_triggered(const std::filesystem::path& trigger);

 private:
  struct Planned {
    std::string id, list_id, title, text;
    std::filesystem::path path;
  };
  std::vector<Planned> plan(const std::vector<Reminder>& open) const;
  bool write_journal(const std::vector<Planned>& planned);
  std::vector<Planned> read_journal() const;
  void clear_journal();
  // Creates the task file (or finds it already there) and marks the reminder completed.
  bool finish(Planned& p, const Reminder& reminder);

  std::shared_ptr<ReminderStore> store_;
  std::filesystem::path inbox_;
  std::filesystem::path journal_;
  Wanted wanted_;
};

// $XDG_STATE_HOME/ostrel/reminder-moves.json, else ~/.local/state/ostrel/reminder-moves.json.
std::filesystem::path default_move_journal();

}  // namespace ostrel
