#pragma once
// The reminders syncer: writes the open reminders of the store into the files the watcher reads
// (reminders-data.json, and reminders.md with reminders-metadata.json as the Markdown fall-back),
// each replaced atomically and only when its content changed.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/reminder_store.h"

namespace ostrel {

// Every reminder of every list, waiting for each list's answer at most `limit`.
std::vector<Reminder> fetch_all_reminders(
    ReminderStore& store, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Open reminders: not completed, with a title, and not marked as routed ("MOVED - ").
std::vector<Reminder> open_reminders(ReminderStore& store);

// The snapshot: `count` and `incomplete_reminders` of `title` and `is_recurring`.
ojson reminder_snapshot_json(const std::vector<Reminder>& open);
// "- " and the title per line (line breaks in a title become spaces).
std::string reminder_snapshot_markdown(const std::vector<Reminder>& open);
// `recurring_titles`: the titles of the repeating ones.
ojson reminder_snapshot_metadata(const std::vector<Reminder>& open);

class RemindersSync {
 public:
  // `data_folder` receives the three files; `markdown_copy`, when set, another copy of the
  // Markdown list for the user.
  RemindersSync(std::filesystem::path data_folder,
                std::optional<std::filesystem::path> markdown_copy);

  // Reads the store and rewrites what changed; false when a file could not be written.
  bool sync(ReminderStore& store);

 private:
  bool write_if_changed(const std::filesystem::path& file, const std::string& content);

  std::filesystem::path data_folder_;
  std::optional<std::filesystem::path> markdown_copy_;
  std::optional<long long> last_count_;
};

}  // namespace ostrel
