/*
 * Reads the open reminders from disk and manages the marker files beside them. The list comes from
 * the JSON data file, or from a Markdown list plus a metadata file of recurring titles when no
 * JSON file exists. Both readers go through read_capped, which rejects a file above the size cap
 * instead of parsing part of it. Markers are created with an exclusive open and removed with
 * unlink; a marker that another process made or removed a moment earlier counts as success.
 * reminder_task_name builds a file name by walking the title's UTF-8 code points.
 */
#include "watcher/reminders/reminder_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/file_io.h"
#include "core/log.h"
#include "core/router_control.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Far above any real list; a larger file is treated as unreadable rather than read whole.
constexpr std::size_t kMaxSnapshotBytes = 8 * 1024 * 1024;
// A file name holds at most 255 bytes; room is left for ".md" and a clash suffix.
constexpr std::size_t kMaxTaskNameBytes = 200;

std::string errno_text(int err) {
  return std::strerror(err);
}

// The text of a snapshot file, or an error text.
std::optional<std::string> read_capped(const fs::path& file, std::string* error) {
  // A file longer than the cap comes back marked truncated and is rejected below, so a partial
  // JSON text is never parsed.
  TextRead read = read_text_file(file, kMaxSnapshotBytes);
  if (!read.ok()) {
    *error = read.missing ? "file vanished" : read.error;
    return std::nullopt;
  }
  if (read.truncated) {
    *error = "file larger than " + std::to_string(kMaxSnapshotBytes) + " bytes";
    return std::nullopt;
  }
  return std::move(read.content);
}

// Any read, parse or shape error is logged and gives the empty snapshot with count 0.
ReminderSnapshot from_json_file(const fs::path& file) {
  ReminderSnapshot snap;
  std::string error;
  std::optional<std::string> text = read_capped(file, &error);
  std::optional<ojson> doc;
  if (text) doc = parse_json(*text, &error);
  // Replaces the error text so that the log line names why a parsed file was rejected.
  if (doc && !doc->is_object()) error = "the file does not hold a JSON object";
  if (!doc || !doc->is_object()) {
    log_error("Error reading reminders-data.json: " + error);
    return snap;
  }
  auto list = doc->find("incomplete_reminders");
  if (list != doc->end() && list->is_array()) {
    // Entries go to the dashboard as they are; only an entry that is not an object is left out.
    for (const ojson& entry : *list) {
      if (entry.is_object()) snap.reminders.push_back(entry);
    }
  }
  auto count = doc->find("count");
  // The stored count is used only when it is a non-negative integer. Example: a count of 3 with
  // entries A, 7 and B gives count 3 but two entries. A count of -1 with three entries gives 3.
  if (count != doc->end() && count->is_number_integer() && count->get<long long>() >= 0) {
    snap.count = count->get<long long>();
  } else {
    snap.count = static_cast<long long>(snap.reminders.size());
  }
  return snap;
}

// "Pay rent (Due: 1 May)" -> "Pay rent".
std::string without_due(std::string_view title) {
  std::string t = trim(title);
  // Only a title ending in ')' is stripped. rfind takes the last "(Due:", so "A (Due: x) (Due: y)"
  // becomes "A (Due: x)".
  if (t.empty() || t.back() != ')') return t;
  std::size_t open = t.rfind("(Due:");
  if (open == std::string::npos) return t;
  return trim(std::string_view(t).substr(0, open));
}

// Missing or malformed metadata gives an empty set, so no Markdown entry is then recurring.
std::set<std::string> recurring_titles(const fs::path& metadata) {
  std::set<std::string> titles;
  JsonFileRead read = read_json_file(metadata);
  if (!read.value || !read.value->is_object()) return titles;
  auto list = read.value->find("recurring_titles");
  if (list == read.value->end() || !list->is_array()) return titles;
  for (const ojson& t : *list) {
    if (t.is_string()) titles.insert(t.get<std::string>());
  }
  return titles;
}

ReminderSnapshot from_markdown(const ReminderFiles& files) {
  ReminderSnapshot snap;
  std::string error;
  std::optional<std::string> text = read_capped(files.markdown, &error);
  if (!text) {
    log_error("Error reading reminders: " + error);
    return snap;
  }
  const std::set<std::string> recurring = recurring_titles(files.metadata);
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    // Only lines that start exactly with "- " are entries; headings and "-not a reminder" are
    // skipped.
    if (line.rfind("- ", 0) == 0) {
      std::string title = trim(line.substr(2));
      ojson entry = ojson::object();
      entry["title"] = title;
      // The title keeps its due group, but it is matched without it: "Pay rent (Due: 1 May)" is
      // recurring when "Pay rent" is listed.
      entry["is_recurring"] = recurring.count(without_due(title)) > 0;
      snap.reminders.push_back(std::move(entry));
    }
    // On the last line, end equals the size, so start goes past it and the loop ends.
    start = end + 1;
  }
  snap.count = static_cast<long long>(snap.reminders.size());
  return snap;
}

}  // namespace

ReminderFiles ReminderFiles::for_home(const fs::path& home) {
  const fs::path data = home / "Dropbox" / "Apps" / "Ostrel";
  ReminderFiles f;
  f.data_json = data / "reminders-data.json";
  f.markdown = data / "reminders.md";
  f.metadata = data / "reminders-metadata.json";
  f.trigger = home / ".ostrel-trigger";
  f.pause_reminders = home / ".ostrel-pause-reminders";
  // Taken from router_control, so that the pause marker path for inbox routing is defined there
  // rather than in this file.
  f.pause_inbox_routing = inbox_routing_pause_marker(home);
  f.old_pause = home / ".ostrel-pause";
  return f;
}

// An entry without is_recurring counts as importable.
int ReminderSnapshot::importable() const {
  int n = 0;
  for (const ojson& entry : reminders) {
    if (!json_bool(entry, "is_recurring", false)) ++n;
  }
  return n;
}

// When the JSON file exists, it alone decides, even if it is broken. Neither file gives the empty
// snapshot.
ReminderSnapshot load_reminder_snapshot(const ReminderFiles& files) {
  if (entry_exists(files.data_json)) return from_json_file(files.data_json);
  if (entry_exists(files.markdown)) return from_markdown(files);
  return {};
}

bool marker_exists(const fs::path& marker) {
  return entry_exists(marker);
}

std::optional<std::string> create_marker(const fs::path& marker) {
  if (entry_exists(marker)) {
    // Kept as it is; only its time says it was asked for again.
    ::utimensat(AT_FDCWD, marker.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return std::nullopt;
  }
  // O_EXCL never opens an existing file, so the content of a marker is never truncated.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;  // made by someone else a moment ago
    return errno_text(errno) + ": " + marker.string();
  }
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> remove_marker(const fs::path& marker) {
  // unlink fails on a folder, so a folder in the marker's place is reported as an error.
  if (::unlink(marker.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return errno_text(errno) + ": " + marker.string();
}

bool migrate_pause_file(const ReminderFiles& files) {
  if (!marker_exists(files.old_pause)) return false;
  // Both new markers are created before the old one is removed; if either fails, the function
  // returns at once.
  for (const fs::path* marker : {&files.pause_reminders, &files.pause_inbox_routing}) {
    if (auto error = create_marker(*marker)) {
      log_error("Could not migrate .ostrel-pause: " + *error);
      return false;  // the old file stays, so the next start tries again
    }
  }
  // A failed removal is only logged and the migration still returns true. The next start then
  // migrates again, which only touches the existing markers.
  if (auto error = remove_marker(files.old_pause)) {
    log_error("Could not remove the old .ostrel-pause: " + *error);
  }
  log_info("Migrated old .ostrel-pause to split pause files");
  return true;
}

std::string reminder_task_name(std::string_view title) {
  std::string kept;
  const auto* s = reinterpret_cast<const uint8_t*>(title.data());
  const int32_t length = static_cast<int32_t>(title.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one whole sequence and sets c negative for invalid bytes, so start..i
    // always covers exactly one code point.
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;  // invalid bytes are dropped
    if (!u_isalnum(c) && c != '-' && c != '_' && c != ' ') continue;
    // The size is checked before appending, so a character is never cut. Example: 150 x, then "é"
    // of 2 bytes, then 100 y keeps 150+2+48 = 200 bytes.
    if (kept.size() + (i - start) > kMaxTaskNameBytes) break;
    kept.append(title.substr(start, i - start));
  }
  // Trimming after filtering also removes spaces that were left next to dropped characters.
  std::string name = trim(kept);
  return name.empty() ? "reminder" : name;
}

}  // namespace ostrel
