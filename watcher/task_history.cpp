#include "watcher/task_history.h"

#include <ctime>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/log.h"
#include "core/stored_files.h"

namespace ostrel {

namespace fs = std::filesystem;

TaskHistory::TaskHistory(fs::path file) : file_(std::move(file)) {}

std::string TaskHistory::hour_key(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H", &tm);
  return buf;
}

void TaskHistory::load() {
  auto read = read_json_file(file_);
  std::lock_guard<std::mutex> lock(mutex_);
  repos_ = ojson::object();
  last_hour_.clear();
  ++version_;
  if (read.missing) return;
  if (!read.value) {
    log_error("Error loading history: " + read.error);
    keep_corrupt_copy(file_);  // the first snapshot pass replaces it
    return;
  }
  auto repos = read.value->is_object() ? read.value->find("repos") : read.value->end();
  if (repos == read.value->end() || !repos->is_object()) {
    log_error("Error loading history: no repos object in " + file_.string());
    keep_corrupt_copy(file_);
    return;
  }
  repos_ = *repos;
  for (auto it = repos_.begin(); it != repos_.end(); ++it) {
    const ojson* list = it->is_object() && it->contains("history") ? &(*it)["history"] : nullptr;
    if (!list || !list->is_array() || list->empty()) continue;
    auto when = parse_utc_timestamp(json_string(list->back(), "timestamp"));
    if (!when) continue;
    std::string key = hour_key(*when);
    if (key > last_hour_) last_hour_ = key;
  }
  log_info("Loaded history for " + std::to_string(repos_.size()) + " repos from " + file_.string());
}

namespace {
ojson snapshot_of(const ojson& record, const std::string& stamp) {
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

bool TaskHistory::record_snapshot(const ojson& registry, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = hour_key(now);
  if (key == last_hour_) return false;
  last_hour_ = key;
  std::string stamp = utc_timestamp_text(now);
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    ojson& entry = repos_[it.key()];
    if (!entry.is_object()) entry = ojson::object();
    if (!entry.contains("history") || !entry["history"].is_array())
      entry["history"] = ojson::array();
    entry["history"].push_back(snapshot_of(it.value(), stamp));
  }
  cleanup_stale(registry);
  ++version_;
  save();
  log_info("Recorded history snapshot for " + std::to_string(registry.size()) + " repos");
  return true;
}

void TaskHistory::cleanup_stale(const ojson& registry) {
  if (registry.empty()) return;
  std::vector<std::string> gone;
  for (auto it = repos_.begin(); it != repos_.end(); ++it)
    if (!registry.contains(it.key())) gone.push_back(it.key());
  for (const auto& key : gone) repos_.erase(key);
  if (!gone.empty())
    log_info("Cleaned up history for " + std::to_string(gone.size()) + " deleted repos");
}

void TaskHistory::save() const {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) {
    log_error("Error saving history: " + ec.message());
    return;
  }
  ojson doc = ojson::object();
  doc["version"] = 1;
  doc["last_updated"] = utc_now_text();
  doc["repos"] = repos_;
  if (auto err = write_file_atomic(file_, dump_file_json(doc)))
    log_error("Error saving history: " + *err);
}

std::optional<ojson> TaskHistory::recent(const std::string& key, std::size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = repos_.find(key);
  if (it == repos_.end() || !it->is_object()) return std::nullopt;
  auto list = it->find("history");
  if (list == it->end() || !list->is_array()) return std::nullopt;
  std::size_t start = list->size() > limit ? list->size() - limit : 0;
  ojson out = ojson::array();
  for (std::size_t i = start; i < list->size(); ++i) out.push_back((*list)[i]);
  return out;
}

ojson TaskHistory::repos() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return repos_;
}

std::string TaskHistory::last_snapshot_hour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_hour_;
}

}  // namespace ostrel
