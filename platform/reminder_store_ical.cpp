// Reminders as a folder of iCalendar files: the Linux stand-in for the system reminders store.
#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/reminder_settings.h"
#include "platform/reminder_store.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// Deleter for the parsed trees, so every return path frees a whole file's components with the
// root.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Null on a read or parse failure; the reason is written only when the caller asks for it.
Component parse_file(const fs::path& file, std::string* error) {
  TextRead read = read_text_file(file);
  if (!read.ok()) {
    if (error) *error = read.error;
    return nullptr;
  }
  Component root(icalparser_parse_string(read.content.c_str()));
  if (!root && error) *error = "not an iCalendar file: " + file.string();
  return root;
}

// The VTODOs of a calendar (or the component itself when the file holds a bare VTODO).
template <typename Fn>
void for_each_todo(icalcomponent* root, Fn fn) {
  // A file whose top level is itself a VTODO counts as one to-do. Otherwise only VTODOs directly
  // under the root are visited.
  if (icalcomponent_isa(root) == ICAL_VTODO_COMPONENT) {
    fn(root);
    return;
  }
  for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT); c;
       c = icalcomponent_get_next_component(root, ICAL_VTODO_COMPONENT)) {
    fn(c);
  }
}

// Only an explicit DUE property gives a due time; a null or invalid one gives none.
std::optional<std::chrono::system_clock::time_point> due_of(icalcomponent* todo) {
  if (!icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) return std::nullopt;
  icaltimetype due = icalcomponent_get_due(todo);
  if (icaltime_is_null_time(due) || !icaltime_is_valid_time(due)) return std::nullopt;
  std::time_t t;
  // A time with a zone is converted in that zone; a floating time or a date-only value goes
  // through the local clock.
  if (due.zone) {
    t = icaltime_as_timet_with_zone(due, due.zone);
  } else {
    // Floating times and dates are the user's local time.
    std::tm tm{};
    tm.tm_year = due.year - 1900;
    tm.tm_mon = due.month - 1;
    tm.tm_mday = due.day;
    // A date-only due becomes local midnight of that day.
    tm.tm_hour = due.is_date ? 0 : due.hour;
    tm.tm_min = due.is_date ? 0 : due.minute;
    tm.tm_sec = due.is_date ? 0 : due.second;
    // -1 lets mktime decide whether summer time applies.
    tm.tm_isdst = -1;
    t = std::mktime(&tm);
  }
  return std::chrono::system_clock::from_time_t(t);
}

// Missing UID or SUMMARY becomes an empty string.
Reminder reminder_of(icalcomponent* todo, const std::string& list_id) {
  Reminder r;
  const char* uid = icalcomponent_get_uid(todo);
  const char* summary = icalcomponent_get_summary(todo);
  r.id = uid ? uid : "";
  r.list_id = list_id;
  r.title = summary ? summary : "";
  icalproperty_status status = icalcomponent_get_status(todo);
  // A to-do counts as done when its status is COMPLETED or CANCELLED, or when it has a COMPLETED
  // timestamp whatever its status.
  r.completed = status == ICAL_STATUS_COMPLETED || status == ICAL_STATUS_CANCELLED ||
                icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr;
  r.recurring = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY) != nullptr;
  r.due = due_of(todo);
  return r;
}

// Hidden means empty or starting with a dot, for example ".sync-tmp.ics".
bool hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.empty() || name[0] == '.';
}

// The "*.ics" files of a folder, by name; hidden ones (a sync tool's temporaries) left out.
std::vector<fs::path> ics_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".ics" || hidden(it->path()) || !it->is_regular_file(ec))
      continue;
    files.push_back(it->path());
  }
  // Sorted by full path, so listings and the search order in save_reminder stay the same between
  // calls.
  std::sort(files.begin(), files.end());
  return files;
}

// The first VTODO of a parsed file with this UID, or null.
icalcomponent* find_todo(icalcomponent* root, const std::string& uid) {
  icalcomponent* found = nullptr;
  for_each_todo(root, [&](icalcomponent* todo) {
    const char* u = icalcomponent_get_uid(todo);
    if (!found && u && uid == u) found = todo;
  });
  return found;
}

// Sets the title, then makes the completion state fit the flag. For done: status COMPLETED with
// one COMPLETED stamp, now, in UTC. For not done: no stamp, and a COMPLETED status goes back to
// NEEDS-ACTION while other statuses stay. LAST-MODIFIED is replaced each time.
void mark(icalcomponent* todo, const Reminder& reminder) {
  icalcomponent_set_summary(todo, reminder.title.c_str());
  icaltimetype now = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
  // Fetches the first property afresh after each removal, so removing never disturbs an ongoing
  // walk; every COMPLETED stamp goes, not just the first.
  while (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY)) {
    icalcomponent_remove_property(todo, p);
    icalproperty_free(p);
  }
  if (reminder.completed) {
    icalcomponent_set_status(todo, ICAL_STATUS_COMPLETED);
    icalcomponent_add_property(todo, icalproperty_new_completed(now));
  } else if (icalcomponent_get_status(todo) == ICAL_STATUS_COMPLETED) {
    icalcomponent_set_status(todo, ICAL_STATUS_NEEDSACTION);
  }
  while (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_LASTMODIFIED_PROPERTY)) {
    icalcomponent_remove_property(todo, p);
    icalproperty_free(p);
  }
  icalcomponent_add_property(todo, icalproperty_new_lastmodified(now));
}

// The ids are names directly under folder_: a folder name for a vdir list, a file name ending in
// ".ics" for a single-file list. mutex_ keeps reads and rewrites of the files by this object from
// interleaving.
class IcalReminderStore : public ReminderStore {
 public:
  explicit IcalReminderStore(fs::path folder) : folder_(std::move(folder)) {}

  ReminderAccess access() override {
    std::error_code ec;
    // A folder that does not exist yet reports full access.
    if (!fs::exists(folder_, ec)) return ReminderAccess::full_access;  // nothing to read yet
    // An existing folder needs read, write and search permission for the process.
    if (::access(folder_.c_str(), R_OK | W_OK | X_OK) != 0) return ReminderAccess::denied;
    return ReminderAccess::full_access;
  }

  std::vector<ReminderList> reminder_lists() override {
    std::vector<ReminderList> lists;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (hidden(p)) continue;
      if (it->is_directory(ec)) {
        // A folder's id is its name and its title comes from displayname; a file's id includes
        // ".ics" and its title comes from its calendar name.
        lists.push_back({p.filename().string(), folder_title(p)});
      } else if (p.extension() == ".ics" && it->is_regular_file(ec)) {
        lists.push_back({p.filename().string(), file_title(p)});
      }
    }
    // Sorted by id, so the order does not depend on the directory.
    std::sort(lists.begin(), lists.end(),
              [](const ReminderList& a, const ReminderList& b) { return a.id < b.id; });
    return lists;
  }

  void fetch_reminders(const ReminderList& list,
                       std::function<void(std::vector<Reminder>)> done) override {
    std::vector<Reminder> found;
    // An id that is_plain_name rejects gives an empty result, but done still runs.
    if (is_plain_name(list.id)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Files that fail to parse are skipped, so one broken file does not hide the other files of
      // the list.
      for (const fs::path& file : files_of(folder_ / list.id)) {
        Component root = parse_file(file, nullptr);
        if (!root) continue;
        for_each_todo(root.get(),
                      [&](icalcomponent* todo) { found.push_back(reminder_of(todo, list.id)); });
      }
    }
    // Runs on the calling thread, after the lock is released, exactly once per call.
    done(std::move(found));
  }

  bool save_reminder(const Reminder& reminder, std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock covers the whole lookup and rewrite, so two saves cannot both rewrite one file.
    if (reminder.id.empty() || !is_plain_name(reminder.list_id)) {
      if (error) *error = "reminder has no identity";
      return false;
    }
    const fs::path list = folder_ / reminder.list_id;
    std::vector<fs::path> candidates = files_of(list);
    // A vdir names each file after its UID; look there first.
    const fs::path named = list / (reminder.id + ".ics");
    if (is_plain_name(reminder.id + ".ics")) {
      auto it = std::find(candidates.begin(), candidates.end(), named);
      // Moves the UID-named file to the front and keeps the others in order: [a, x, z] with x
      // named becomes [x, a, z].
      if (it != candidates.end()) std::rotate(candidates.begin(), it, it + 1);
    }
    for (const fs::path& file : candidates) {
      std::string read_error;
      Component root = parse_file(file, &read_error);
      // Unparseable files are passed over; read_error is discarded.
      if (!root) continue;
      icalcomponent* todo = find_todo(root.get(), reminder.id);
      if (!todo) continue;
      // The first file holding that UID is the one rewritten; no later file is examined.
      return write_marked(file, root.get(), todo, reminder, error);
    }
    // The same error covers a missing list and a UID in no file.
    if (error) *error = "no such reminder: " + reminder.id;
    return false;
  }

 private:
  // The files of a list: the list file itself, or the "*.ics" files of a list folder.
  static std::vector<fs::path> files_of(const fs::path& list) {
    std::error_code ec;
    if (fs::is_directory(list, ec)) return ics_files(list);
    if (fs::is_regular_file(list, ec)) return {list};
    return {};
  }

  static bool write_marked(const fs::path& file, icalcomponent* root, icalcomponent* todo,
                           const Reminder& reminder, std::string* error) {
    // The parser turns what it cannot read into error properties and drops the original text:
    // writing such a file back would lose it.
    if (icalcomponent_count_errors(root) > 0) {
      if (error)
        *error = "not rewritten, it holds properties that cannot be read: " + file.string();
      return false;
    }
    mark(todo, reminder);
    // The _r variant hands back a buffer the caller owns, hence the free.
    char* text = icalcomponent_as_ical_string_r(root);
    std::string content = text ? text : "";
    std::free(text);
    // An error text from write_file_atomic is passed on as the reason.
    if (auto failed = write_file_atomic(file, content)) {
      if (error) *error = *failed;
      return false;
    }
    return true;
  }

  // A vdir list folder names itself in its "displayname" file.
  static std::string folder_title(const fs::path& dir) {
    TextRead read = read_text_file(dir / "displayname", 4096);
    std::string name = read.ok() ? read.content : "";
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
      name.pop_back();
    // Trailing newlines, carriage returns and spaces are trimmed: "Work\n" gives "Work". An empty
    // or missing displayname falls back to the folder's name.
    return name.empty() ? dir.filename().string() : name;
  }

  // The first top-level X-WR-CALNAME names the list; otherwise the file name without ".ics", so
  // "home.ics" gives "home".
  static std::string file_title(const fs::path& file) {
    Component root = parse_file(file, nullptr);
    if (root) {
      for (icalproperty* p = icalcomponent_get_first_property(root.get(), ICAL_X_PROPERTY); p;
           p = icalcomponent_get_next_property(root.get(), ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(p);
        const char* value = icalproperty_get_x(p);
        if (name && value && std::string(name) == "X-WR-CALNAME") return value;
      }
    }
    return file.stem().string();
  }

  std::mutex mutex_;
  fs::path folder_;
};

}  // namespace

std::unique_ptr<ReminderStore> make_ical_reminder_store(const fs::path& folder) {
  return std::make_unique<IcalReminderStore>(folder);
}

fs::path default_ical_reminder_folder() {
  return default_reminders_folder();
}

// Always returns the iCalendar store of the default folder; the error text is never set.
std::unique_ptr<ReminderStore> make_reminder_store(std::string*) {
  return make_ical_reminder_store(default_ical_reminder_folder());
}

}  // namespace ostrel
