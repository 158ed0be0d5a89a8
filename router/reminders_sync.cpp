/*
 * Reads the store's reminders list by list, waiting a bounded time for each callback, then keeps
 * the open ones. It renders them as three snapshot files plus an optional Markdown copy. In one
 * sync pass, open_reminders is built on fetch_all_reminders, and its single result feeds all three
 * render functions. Each file is compared with what is on disk and replaced only on change, so an
 * unchanged store causes no writes.
 */
#include "router/reminders_sync.h"

#include <condition_variable>
#include <mutex>

#include "core/file_io.h"
#include "core/log.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMovedPrefix = "MOVED - ";

// Shared with a fetch callback, which may come late or on another thread.
struct FetchState {
  std::mutex mutex;
  std::condition_variable done_cv;
  // Set by whichever comes first, the callback or the timed-out wait; once it is set the callback
  // leaves reminders alone.
  bool done = false;
  std::vector<Reminder> reminders;
};

// Each \n and \r becomes one space, so a "\r\n" break leaves two spaces.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::vector<Reminder> fetch_all_reminders(ReminderStore& store, std::chrono::milliseconds limit) {
  std::vector<Reminder> all;
  for (const ReminderList& list : store.reminder_lists()) {
    // Held through a shared_ptr so a callback arriving after this function has returned still
    // finds valid state.
    auto state = std::make_shared<FetchState>();
    store.fetch_reminders(list, [state](std::vector<Reminder> found) {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->done) return;  // too late: this read has moved on
      state->reminders = std::move(found);
      state->done = true;
      state->done_cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // Waits at most `limit`; on a timeout reminders stays empty and this list adds nothing.
    state->done_cv.wait_for(lock, limit, [&] { return state->done; });
    // Marked done even after a timeout, so a late callback returns without touching reminders.
    state->done = true;
    for (Reminder& r : state->reminders) all.push_back(std::move(r));
  }
  return all;
}

std::vector<Reminder> open_reminders(ReminderStore& store) {
  std::vector<Reminder> open;
  for (Reminder& r : fetch_all_reminders(store)) {
    // rfind at position 0 is a starts-with test for the routed prefix.
    if (r.completed || r.title.empty() || r.title.rfind(kMovedPrefix, 0) == 0) continue;
    open.push_back(std::move(r));
  }
  return open;
}

ojson reminder_snapshot_json(const std::vector<Reminder>& open) {
  ojson list = ojson::array();
  for (const Reminder& r : open)
    list.push_back({{"title", r.title}, {"is_recurring", r.recurring}});
  ojson doc = ojson::object();
  doc["count"] = open.size();
  doc["incomplete_reminders"] = std::move(list);
  return doc;
}

std::string reminder_snapshot_markdown(const std::vector<Reminder>& open) {
  std::string text = "# Reminders\n\n";
  for (const Reminder& r : open) text += "- " + one_line(r.title) + "\n";
  return text;
}

ojson reminder_snapshot_metadata(const std::vector<Reminder>& open) {
  ojson titles = ojson::array();
  for (const Reminder& r : open) {
    if (r.recurring) titles.push_back(one_line(r.title));
  }
  return {{"recurring_titles", std::move(titles)}};
}

RemindersSync::RemindersSync(fs::path data_folder, std::optional<fs::path> markdown_copy)
    : data_folder_(std::move(data_folder)), markdown_copy_(std::move(markdown_copy)) {}

bool RemindersSync::sync(ReminderStore& store) {
  const std::vector<Reminder> open = open_reminders(store);
  std::error_code ec;
  fs::create_directories(data_folder_, ec);
  const std::string markdown = reminder_snapshot_markdown(open);
  // The JSON file last: the watcher reads the Markdown pair only while it is missing.
  bool ok = write_if_changed(data_folder_ / "reminders-metadata.json",
                             dump_file_json(reminder_snapshot_metadata(open)));
  // The write is placed before `&& ok`, so every file is still attempted after an earlier one
  // fails.
  ok = write_if_changed(data_folder_ / "reminders.md", markdown) && ok;
  ok = write_if_changed(data_folder_ / "reminders-data.json",
                        dump_file_json(reminder_snapshot_json(open))) &&
       ok;
  if (markdown_copy_) ok = write_if_changed(*markdown_copy_, markdown) && ok;
  const long long count = static_cast<long long>(open.size());
  // last_count_ starts empty, so the first sync always logs; later ones log only when the count
  // changes.
  if (last_count_ != count) log_info("Reminders synced: " + std::to_string(count) + " open");
  last_count_ = count;
  return ok;
}

bool RemindersSync::write_if_changed(const fs::path& file, const std::string& content) {
  // Reading up to one byte more than the new content is enough to tell a longer file from an equal
  // one; a missing or unreadable file falls through to the write.
  TextRead current = read_text_file(file, content.size() + 1);
  if (current.ok() && current.content == content) return true;
  if (auto error = write_file_atomic(file, content)) {
    log_error("Error writing " + file.string() + ": " + *error);
    return false;
  }
  return true;
}

}  // namespace ostrel
