/*
 * Keeps each repository's hourly snapshots as printed JSON text plus the offset where each begins.
 * Recording therefore appends text, and reading the last N copies a suffix of it. load rebuilds
 * the entries, the file order and the latest hour from the file. record_snapshot adds at most one
 * pass per UTC hour and drops repositories that are no longer registered. It then rewrites the
 * whole file from the stored text. Readers and writers hold mutex_, and version_ rises with each
 * load and each recorded pass.
 */
#include "watcher/task_history.h"

#include <ctime>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/file_io.h"
#include "core/log.h"
#include "core/stored_files.h"
#include "watcher/json_text.h"

namespace ostrel {

namespace fs = std::filesystem;

TaskHistory::TaskHistory(fs::path file) : file_(std::move(file)) {}

std::string TaskHistory::hour_key(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r converts to UTC. Because the fields run from year down to hour, comparing the strings
  // compares the times, which load relies on; 10:05 UTC gives a key ending in "-10".
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H", &tm);
  return buf;
}

void TaskHistory::Entry::append(const std::string& snapshot) {
  // For example, appending "{x}" gives starts {0}. Appending "{y}" then adds ", " first, so it
  // starts at 5 and snapshots becomes "{x}, {y}". Every suffix that begins at an offset is a valid
  // comma-joined list.
  if (!starts.empty()) snapshots += ", ";
  starts.push_back(snapshots.size());
  snapshots += snapshot;
}

void TaskHistory::load() {
  // The file is read before locking, so readers are not held up by disk I/O.
  auto read = read_json_file(file_);
  std::lock_guard<std::mutex> lock(mutex_);
  order_.clear();
  entries_.clear();
  last_hour_.clear();
  // The version rises even for a missing file, since the entries were just cleared.
  ++version_;
  if (read.missing) return;
  if (!read.value) {
    log_error("Error loading history: " + read.error);
    // Keeping a copy matters because the next record_snapshot overwrites the file.
    keep_corrupt_copy(file_);  // the first snapshot pass replaces it
    return;
  }
  // A top level that is not an object is treated like a missing repos member.
  auto repos = read.value->is_object() ? read.value->find("repos") : read.value->end();
  if (repos == read.value->end() || !repos->is_object()) {
    log_error("Error loading history: no repos object in " + file_.string());
    keep_corrupt_copy(file_);
    return;
  }
  for (auto it = repos->begin(); it != repos->end(); ++it) {
    Entry entry;
    const ojson& value = it.value();
    // A non-object entry is kept whole in other and printed back unchanged, because listed stays
    // false.
    if (!value.is_object()) entry.other = value;
    for (auto member = value.begin(); value.is_object() && member != value.end(); ++member) {
      // Every member other than an array "history", including a "history" that is not an array, is
      // kept in other with its position after the list.
      if (member.key() != "history" || !member->is_array()) {
        entry.other[member.key()] = *member;
        continue;
      }
      entry.listed = true;
      for (const ojson& snapshot : *member) entry.append(dump_message(snapshot));
      if (member->empty()) continue;
      // Only the last element's timestamp counts, and one that cannot be parsed leaves last_hour_
      // as it is.
      auto when = parse_utc_timestamp(json_string(member->back(), "timestamp"));
      if (!when) continue;
      std::string key = hour_key(*when);
      // The latest hour across all repositories wins; for 250 hourly snapshots it is the hour of
      // the 250th.
      if (key > last_hour_) last_hour_ = key;
    }
    order_.push_back(it.key());
    entries_.insert_or_assign(it.key(), std::move(entry));
  }
  log_info("Loaded history for " + std::to_string(order_.size()) + " repos from " + file_.string());
}

namespace {
ojson snapshot_of(const RepoRecord& record, const std::string& stamp) {
  ojson s = ojson::object();
  s["timestamp"] = stamp;
  s["total"] = json_int(record, "pending_task_count", 0);
  for (const char* name :
       {"refined", "auto_refined", "unrefined", "later", "now", "next", "built", "closed"}) {
    s[name] = json_int(record, (std::string(name) + "_task_count").c_str(), 0);
  }
  s["usability_issues"] = json_int(record, "usability_issue_count", 0);
  return s;
}
}  // namespace

bool TaskHistory::record_snapshot(const Registry& registry, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = hour_key(now);
  // A call within an hour that already has a pass does nothing, even when the registry has
  // changed.
  if (key == last_hour_) return false;
  last_hour_ = key;
  std::string stamp = utc_timestamp_text(now);
  for (const auto& [key, record] : registry.items()) {
    auto [at, added] = entries_.try_emplace(key);
    // A repository new to the history goes to the end of the file order.
    if (added) order_.push_back(key);
    Entry& entry = at->second;
    if (!entry.listed) {
      // A non-object entry becomes an object, and a kept non-array "history" is erased so it
      // cannot clash with the list that compact_document prints.
      if (!entry.other.is_object()) entry.other = ojson::object();
      entry.other.erase("history");
      entry.listed = true;
    }
    entry.append(dump_message(snapshot_of(record, stamp)));
  }
  // Stale entries are removed before saving, so the file never lists them.
  cleanup_stale(registry);
  ++version_;
  save();
  log_info("Recorded history snapshot for " + std::to_string(registry.size()) + " repos");
  return true;
}

void TaskHistory::cleanup_stale(const Registry& registry) {
  // An empty registry removes nothing, leaving every history in place.
  if (registry.empty()) return;
  std::unordered_set<std::string_view> registered;
  // The views point into the registry's keys and are used only within this call.
  for (const Registry::Entry& entry : registry.entries()) registered.insert(entry.key);
  std::vector<std::string> kept;
  std::size_t gone = 0;
  for (std::string& key : order_) {
    if (registered.count(key)) {
      kept.push_back(std::move(key));
    } else {
      entries_.erase(key);
      ++gone;
    }
  }
  order_ = std::move(kept);
  if (gone > 0) log_info("Cleaned up history for " + std::to_string(gone) + " deleted repos");
}

// The file's document as dump_message would print it.
std::string TaskHistory::compact_document() const {
  // The document is built by hand around the stored snapshot text with the ", " and ": "
  // separators, so its text matches what dump_message prints for the same tree.
  std::string out =
      "{\"version\": 1, \"last_updated\": " + json_text_of(utc_now_text()) + ", \"repos\": {";
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const Entry& entry = entries_.at(order_[i]);
    if (i > 0) out += ", ";
    out += json_text_of(order_[i]);
    out += ": ";
    // An entry without a list is printed whole from other, just as it was read.
    if (!entry.listed) {
      out += dump_message(entry.other);
      continue;
    }
    out += "{\"history\": [";
    out += entry.snapshots;
    out += ']';
    // Kept members follow the history list in their stored order.
    for (auto it = entry.other.begin(); it != entry.other.end(); ++it) {
      out += ", " + json_text_of(it.key()) + ": " + dump_message(it.value());
    }
    out += '}';
  }
  out += "}}";
  return out;
}

void TaskHistory::save() const {
  std::error_code ec;
  // The folder is created on every save, so a removed folder does not stop the write.
  fs::create_directories(file_.parent_path(), ec);
  if (ec) {
    log_error("Error saving history: " + ec.message());
    return;
  }
  if (auto err = write_file_atomic(file_, file_form_of_message(compact_document())))
    log_error("Error saving history: " + *err);
}

const TaskHistory::Entry* TaskHistory::find(const std::string& key) const {
  auto it = entries_.find(key);
  // Entries with no history list are reported as absent.
  return it == entries_.end() || !it->second.listed ? nullptr : &it->second;
}

bool TaskHistory::append_recent_text(std::string& out, const std::string& key,
                                     std::size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* entry = find(key);
  if (!entry) return false;
  const std::size_t n = entry->starts.size();
  out += '[';
  // For example, with n = 250 and limit = 200 the text is copied from starts[50], covering
  // elements 50 to 249. A limit of 0 or an empty list gives "[]".
  if (n > 0 && limit > 0) out.append(entry->snapshots, entry->starts[n > limit ? n - limit : 0]);
  out += ']';
  return true;
}

std::optional<ojson> TaskHistory::recent(const std::string& key, std::size_t limit) const {
  std::string text;
  if (!append_recent_text(text, key, limit)) return std::nullopt;
  // Text that fails to parse gives an empty array rather than nullopt.
  return parse_json(text).value_or(ojson::array());
}

ojson TaskHistory::repos() const {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The document is printed under the lock and parsed only after the lock is released.
    text = compact_document();
  }
  auto doc = parse_json(text);
  return doc ? (*doc)["repos"] : ojson::object();
}

std::string TaskHistory::last_snapshot_hour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_hour_;
}

}  // namespace ostrel
