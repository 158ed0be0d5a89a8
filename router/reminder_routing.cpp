// Routing of open reminders into project inboxes as small task files.
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>

#include "core/file_io.h"
#include "core/log.h"
#include "core/slug.h"
#include "core/utf8_text.h"
#include "router/inbox_router.h"

namespace ostrel {

namespace {

// Routed reminders get this title prefix; open_reminders() skips any title that starts with it, so
// a reminder is not routed twice.
constexpr const char* kMovedPrefix = "MOVED - ";
// Limit on the name before ".md" is added.
constexpr std::size_t kMaxNameLength = 100;
// Wait per reminder list for the store's asynchronous answer.
constexpr auto kFetchTimeout = std::chrono::seconds(10);

// What a fetch callback hands over; shared with the callback, which may come late.
struct FetchState {
  std::mutex mutex;
  std::condition_variable done_cv;
  // Set by whichever comes first, the callback or the timeout; once it is true, the callback
  // discards its results.
  bool done = false;
  std::vector<Reminder> reminders;
};

// Formats the time as UTC with a literal +0000 suffix, e.g. "2025-01-01 12:00:00 +0000".
std::string utc_text(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return std::string(buf, n);
}

}  // namespace

std::string reminder_file_name(std::string_view title) {
  // E.g. "Call the bank about the mortgage" becomes "call-the-bank-about-the-mortgage"; a title
  // with no usable characters leaves an empty slug, which becomes "untitled".
  std::string name = slugify(unicode_lower(title));
  if (name.empty()) name = "untitled";
  if (name.size() > kMaxNameLength) {
    name.resize(kMaxNameLength);
    // Drop the word the cut went through.
    std::size_t dash = name.rfind('-');
    // A cut with no hyphen before it keeps all 100 characters, e.g. 120 'a's give 100 'a's.
    if (dash != std::string::npos) name.resize(dash);
  }
  return name + ".md";
}

std::string reminder_task_text(const Reminder& reminder) {
  std::string text = "# " + reminder.title + "\n";
  // The due line appears only when the reminder has a due time.
  if (reminder.due) text += "\nDue: " + utc_text(*reminder.due) + "\n";
  return text;
}

void InboxRouter::set_event_store(std::shared_ptr<ReminderStore> store) {
  // Taken so the store cannot change while a routing run is using it.
  std::lock_guard<std::mutex> lock(run_mutex_);
  store_ = std::move(store);
}

ReminderRouteResult InboxRouter::route_reminders() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  return route_reminders_locked();
}

// Called with run_mutex_ held; returns the cached store_ whenever one is set. Failed creation
// leaves store_ null, so the next run tries again.
std::shared_ptr<ReminderStore> InboxRouter::ready_store() {
  if (store_) return store_;
  std::string error;
  try {
    store_ = make_reminder_store(&error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!store_) {
    log_error("Error initializing EventKit store: " + error);
    return nullptr;
  }
  // A store handed in by a host is trusted; one made here must have been granted full access.
  if (store_->access() != ReminderAccess::full_access) {
    log_warning("Not authorized to access Reminders for routing");
    return nullptr;
  }
  return store_;
}

std::optional<std::vector<Reminder>> InboxRouter::open_reminders() {
  std::shared_ptr<ReminderStore> store = ready_store();
  if (!store) return std::nullopt;
  std::vector<Reminder> open;
  try {
    for (const ReminderList& list : store->reminder_lists()) {
      // A fresh state for each list, shared with the callback so a late callback still writes to
      // live memory.
      auto state = std::make_shared<FetchState>();
      store->fetch_reminders(list, [state](std::vector<Reminder> found) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->done) return;  // too late: this run has moved on
        state->reminders = std::move(found);
        state->done = true;
        state->done_cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(state->mutex);
      // A list whose answer does not arrive within ten seconds contributes no reminders.
      state->done_cv.wait_for(lock, kFetchTimeout, [&] { return state->done; });
      // Set under the lock, so a callback that has not run yet sees done and returns without
      // writing.
      state->done = true;  // a late answer is ignored
      for (Reminder& r : state->reminders) {
        // Completed reminders, untitled ones and ones already prefixed as moved are left out.
        if (r.completed || r.title.empty() || r.title.rfind(kMovedPrefix, 0) == 0) continue;
        open.push_back(std::move(r));
      }
    }
  } catch (const std::exception& e) {
    log_error("Error fetching reminders: " + std::string(e.what()));
    return std::nullopt;
  }
  return open;
}

ReminderRouteResult InboxRouter::route_reminders_locked() {
  ReminderRouteResult result;
  if (!enabled_) return result;
  project_inboxes_.clear();
  std::optional<std::vector<Reminder>> reminders = open_reminders();
  // An unavailable store ends the run with all counts at zero and no error counted.
  if (!reminders) return result;
  for (const Reminder& reminder : *reminders) {
    // Each reminder has its own try block, so one exception does not stop the rest of the run.
    try {
      route_one_reminder(reminder, result);
    } catch (const std::exception& e) {
      log_error("Error routing reminder: " + std::string(e.what()));
      ++result.errors;
    }
  }
  if (result.moved > 0 || result.errors > 0) {
    log_info("Reminder routing complete: " + result.summary());
  }
  return result;
}

void InboxRouter::route_one_reminder(const Reminder& reminder, ReminderRouteResult& result) {
  const std::string& title = reminder.title;
  if (title.empty()) {
    ++result.skipped;
    return;
  }
  // Rules are tried first; the language model is asked only when no rule matches, and only an
  // "auto" answer places the reminder.
  std::optional<std::string> target = matcher_.match(title, "");
  if (!target && fallbacks_.llm) {
    auto answer = fallbacks_.llm->classify_project(title, "");
    if (answer && answer->confidence == "auto") {
      target = answer->target;
      ++result.llm_routed;
      log_info("LLM auto-routed reminder '" + title + "' -> '" + answer->target + "' (" +
               answer->reasoning + ")");
    }
  }
  // Gets the skipped and error counters by reference; an empty result ends work on this reminder.
  std::optional<fs::path> folder = destination(target, result.skipped, result.errors);
  if (!folder) return;
  // A name that already exists gets a time-of-day variant, so an existing task file is kept as it
  // is.
  PlacedOutcome placed = create_file_free_name(
      *folder, reminder_file_name(title), reminder_task_text(reminder), ClashStyle::time_of_day);
  if (!placed.ok) {
    log_error("Error routing reminder: " + placed.error);
    ++result.errors;
    return;
  }
  // The store gets a copy that is both completed and prefixed, so both filters in open_reminders()
  // exclude it later.
  Reminder done = reminder;
  done.title = kMovedPrefix + title;
  done.completed = true;
  std::string error;
  bool saved = false;
  try {
    saved = store_->save_reminder(done, &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!saved) {
    log_error("Failed to mark reminder '" + title + "' as complete");
    std::error_code ec;
    fs::remove(placed.path, ec);  // the reminder stays open, so its task file must go
    ++result.errors;
    return;
  }
  log_info("Routed reminder '" + title + "' to " + placed.path.string());
  ++result.moved;
}

}  // namespace ostrel
