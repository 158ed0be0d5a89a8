/*
 * Moves open reminders into an inbox folder as task files and keeps a journal so an interrupted
 * run can be completed later. move_all() first runs recover(), which replays a leftover journal
 * against the store's current reminders. It then takes the open, non-recurring reminders that
 * wanted_ accepts, plans a free file name for each, writes the plan to the journal atomically,
 * creates each file, marks its reminder completed and deletes the journal. run_if_triggered()
 * drives move_all() from a trigger file's modification time, for up to three rounds.
 */
#include "router/reminders_mover.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "router/inbox_router.h"
#include "router/reminders_sync.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

std::string key_of(const std::string& list_id, const std::string& id) {
  // The newline keeps keys distinct, e.g. list "a" with id "bc" versus list "ab" with id "c".
  return list_id + "\n" + id;
}

std::map<std::string, Reminder> by_key(std::vector<Reminder> reminders) {
  std::map<std::string, Reminder> out;
  // On duplicate keys emplace keeps the first reminder.
  for (Reminder& r : reminders) out.emplace(key_of(r.list_id, r.id), std::move(r));
  return out;
}

std::optional<struct timespec> mtime_of(const fs::path& file) {
  struct stat st {};
  // lstat reads a symlink's own time; a missing file yields no value.
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool same_time(const std::optional<struct timespec>& a, const std::optional<struct timespec>& b) {
  // Two missing times count as equal; one missing and one present do not.
  if (!a || !b) return a.has_value() == b.has_value();
  return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

std::string summary(const ReminderMoveResult& r) {
  std::string text = "Moved " + std::to_string(r.moved) + " reminder(s) into the inbox";
  if (r.failed > 0) text += ", " + std::to_string(r.failed) + " failed";
  return text;
}

}  // namespace

fs::path default_move_journal() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // XDG_STATE_HOME is used only when it is an absolute path; otherwise the base is ~/.local/state.
  fs::path base = state && *state == '/' ? fs::path(state) : home_dir() / ".local" / "state";
  return base / "ostrel" / "reminder-moves.json";
}

RemindersMover::RemindersMover(std::shared_ptr<ReminderStore> store, fs::path inbox,
                               fs::path journal, Wanted wanted)
    : store_(std::move(store)),
      inbox_(std::move(inbox)),
      journal_(std::move(journal)),
      wanted_(std::move(wanted)) {}

std::vector<RemindersMover::Planned> RemindersMover::plan(const std::vector<Reminder>& open) const {
  std::vector<Planned> planned;
  std::set<std::string> taken;
  // One stamp for the whole plan, so every clash name in a run uses the same time.
  const std::string stamp = clash_stamp(ClashStyle::time_of_day);
  for (const Reminder& r : open) {
    const std::string name = reminder_file_name(r.title);
    std::string candidate = name;
    // Skips names already planned in this run as well as names present in the inbox; two reminders
    // titled "Pay rent" give "pay-rent.md" and one clash variant.
    for (int attempt = 1; taken.count(candidate) || entry_exists(inbox_ / candidate); ++attempt) {
      candidate = clash_candidate(name, ClashStyle::time_of_day, attempt, stamp);
    }
    taken.insert(candidate);
    // The plan keeps the order of open, and move_all() pairs the two by index.
    planned.push_back({r.id, r.list_id, r.title, reminder_task_text(r), inbox_ / candidate});
  }
  return planned;
}

bool RemindersMover::write_journal(const std::vector<Planned>& planned) {
  ojson moves = ojson::array();
  for (const Planned& p : planned) {
    moves.push_back({{"id", p.id},
                     {"list", p.list_id},
                     {"title", p.title},
                     {"text", p.text},
                     {"path", p.path.string()}});
  }
  std::error_code ec;
  fs::create_directories(journal_.parent_path(), ec);
  // Written atomically, so an interruption leaves either the earlier journal or this one in full.
  if (auto error = write_file_atomic(journal_, dump_file_json({{"moves", moves}}))) {
    log_error("Error writing the reminder move journal: " + *error);
    return false;
  }
  return true;
}

std::vector<RemindersMover::Planned> RemindersMover::read_journal() const {
  std::vector<Planned> planned;
  JsonFileRead read = read_json_file(journal_);
  // No journal means nothing to recover; this is not an error.
  if (read.missing) return planned;
  if (!read.value || !read.value->is_object() || !(*read.value)["moves"].is_array()) {
    log_error("Ignoring an unreadable reminder move journal: " + journal_.string());
    return planned;
  }
  for (const ojson& m : (*read.value)["moves"]) {
    Planned p{json_string(m, "id"), json_string(m, "list"), json_string(m, "title"),
              json_string(m, "text"), fs::path(json_string(m, "path"))};
    // Entries without an id or a path are dropped.
    if (!p.id.empty() && !p.path.empty()) planned.push_back(std::move(p));
  }
  return planned;
}

void RemindersMover::clear_journal() {
  std::error_code ec;
  fs::remove(journal_, ec);
}

bool RemindersMover::finish(Planned& p, const Reminder& reminder) {
  // Exclusive creation never overwrites an existing file.
  CreateOutcome created = create_file_exclusive(p.path, p.text);
  if (created.status == CreateStatus::exists) {
    // Ours from a run that died before marking (cut short if it died while writing); anything
    // else there keeps its place.
    TextRead there = read_text_file(p.path, p.text.size() + 1);
    // The file counts as ours if its content is a prefix of the planned text. The read stops at
    // text length plus one, so a longer file fails the comparison: with 20 bytes planned, a
    // matching 12-byte file is rewritten in full, while a 21-byte file is not ours.
    const bool ours = there.ok() && p.text.compare(0, there.content.size(), there.content) == 0;
    if (ours && there.content != p.text) {
      if (auto error = write_file_atomic(p.path, p.text)) {
        log_error("Error moving reminder '" + p.title + "': " + *error);
        return false;
      }
    } else if (!ours) {
      // Another file holds the name, so the task goes under a free name; p.path is updated so a
      // later removal deletes the right file.
      PlacedOutcome placed = create_file_free_name(p.path.parent_path(), p.path.filename(), p.text,
                                                   ClashStyle::time_of_day);
      if (!placed.ok) {
        log_error("Error moving reminder '" + p.title + "': " + placed.error);
        return false;
      }
      p.path = placed.path;
    }
  } else if (created.status == CreateStatus::failed) {
    log_error("Error moving reminder '" + p.title + "': " + created.error);
    return false;
  }
  Reminder done = reminder;
  done.completed = true;
  std::string error;
  // Only completion is saved here; the title keeps no moved prefix.
  if (!store_->save_reminder(done, &error)) {
    log_error("Failed to mark reminder '" + p.title + "' as complete: " + error);
    std::error_code ec;
    fs::remove(p.path, ec);  // the reminder stays open, so its task file must go
    return false;
  }
  log_info("Moved reminder '" + p.title + "' to " + p.path.string());
  return true;
}

ReminderMoveResult RemindersMover::recover() {
  ReminderMoveResult result;
  std::vector<Planned> planned = read_journal();
  // An empty, missing or unreadable journal is simply removed.
  if (planned.empty()) {
    clear_journal();
    return result;
  }
  log_info("Finishing an interrupted reminder move (" + std::to_string(planned.size()) +
           " planned)");
  // Reminders are matched by list and id, the two fields the journal records.
  std::map<std::string, Reminder> all = by_key(fetch_all_reminders(*store_));
  for (Planned& p : planned) {
    auto it = all.find(key_of(p.list_id, p.id));
    if (it == all.end() || it->second.completed) continue;  // done, or gone from the store
    if (finish(p, it->second)) {
      ++result.moved;
    } else {
      ++result.failed;
    }
  }
  // Removed even when some entries failed; a failed reminder is still open, so move_all() can plan
  // it again.
  clear_journal();
  return result;
}

ReminderMoveResult RemindersMover::move_all() {
  ReminderMoveResult result = recover();
  std::vector<Reminder> open;
  for (Reminder& r : open_reminders(*store_)) {
    // Completing a repeating to-do would end its series; it stays where it is.
    if (!r.recurring && (!wanted_ || wanted_(r))) open.push_back(std::move(r));
  }
  // With nothing to move, no journal is written.
  if (open.empty()) return result;
  std::error_code ec;
  fs::create_directories(inbox_, ec);
  std::vector<Planned> planned = plan(open);
  if (!write_journal(planned)) {
    // No file is created without a journal, so every planned reminder counts as failed.
    result.failed += static_cast<int>(planned.size());
    return result;
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    // planned[i] belongs to open[i] because plan() keeps the order.
    if (finish(planned[i], open[i])) {
      ++result.moved;
    } else {
      ++result.failed;
    }
  }
  clear_journal();
  return result;
}

void RemindersMover::run_if_triggered(const fs::path& trigger) {
  for (int round = 0; round < 3; ++round) {
    const auto asked = mtime_of(trigger);
    // Without a trigger file there is no request.
    if (!asked) return;
    ReminderMoveResult result = move_all();
    log_info(summary(result));
    // An unchanged time means the request was served, so the trigger is removed; after three
    // changed rounds the trigger is left for a later call.
    if (same_time(mtime_of(trigger), asked)) {
      std::error_code ec;
      fs::remove(trigger, ec);
      return;
    }
    // Asked again while moving: reminders added meanwhile are taken by another round.
  }
}

}  // namespace ostrel
