#include "watcher/registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>
#include <unordered_map>

#include "core/encoding.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/stored_files.h"
#include "core/time_text.h"
#include "watcher/projects_text.h"
#include "watcher/registry_salvage.h"

namespace ostrel {

namespace fs = std::filesystem;

RegistryStore::RegistryStore() : current_(std::make_shared<const ojson>(ojson::object())) {}

RegistryPtr RegistryStore::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void RegistryStore::replace(RegistryPtr next) {
  if (!next) next = std::make_shared<const ojson>(ojson::object());
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = std::move(next);
}

bool RegistryStore::update_record(const std::string& key,
                                  const std::function<void(ojson&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!current_->contains(key)) return false;
  auto copy = std::make_shared<ojson>(*current_);
  change((*copy)[key]);
  current_ = std::move(copy);
  return true;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string group_text_field(const ojson& obj, const char* key, const std::string& fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

namespace {

long long count_field(const ojson& obj, const char* key) {
  return json_int(obj, key, 0);
}

void sort_by(ojson& list, const char* key) {
  std::stable_sort(list.begin(), list.end(), [key](const ojson& a, const ojson& b) {
    return ascii_lower(group_text_field(a, key, "")) < ascii_lower(group_text_field(b, key, ""));
  });
}

}  // namespace

ojson public_record(const ojson& record) {
  ojson copy = ojson::object();
  std::optional<ojson> name;
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!it.key().empty() && it.key()[0] == '_') continue;
    if (it.key() == "project_name") {
      name = it.value();
      continue;
    }
    copy[it.key()] = it.value();
  }
  if (!name) name = fs::path(json_string(record, "path")).filename().string();
  copy.erase("repo_name");
  copy["repo_name"] = *name;
  return copy;
}

ojson group_projects(const ojson& registry, bool client_view, const HistoryLookup& history) {
  ojson groups = ojson::array();
  std::map<std::string, std::size_t> index;
  if (!registry.is_object()) return groups;
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    const ojson& record = it.value();
    if (!record.is_object()) continue;
    std::string id = group_text_field(record, "_project_id", "unknown");
    auto found = index.find(id);
    if (found == index.end()) {
      ojson group = ojson::object();
      group["project_id"] = id;
      group["project_name"] = group_text_field(record, "_project_name", "Unknown");
      group["project_path"] = group_text_field(record, "_project_path", "");
      group["total_pending_tasks"] = 0;
      group["repo_count"] = 0;
      group["repos"] = ojson::array();
      groups.push_back(std::move(group));
      found = index.emplace(id, groups.size() - 1).first;
    }
    ojson& group = groups[found->second];
    ojson copy = public_record(record);
    if (client_view && history) {
      if (auto recent = history(it.key())) copy["task_history"] = std::move(*recent);
    }
    group["total_pending_tasks"] =
        group["total_pending_tasks"].get<long long>() + count_field(record, "pending_task_count");
    group["repo_count"] = group["repo_count"].get<long long>() + 1;
    group["repos"].push_back(std::move(copy));
  }
  sort_by(groups, "project_name");
  for (auto& group : groups) {
    sort_by(group["repos"], "repo_name");
    if (client_view) group["questions"] = ojson::array();
  }
  return groups;
}

namespace {

// A registry file that does not parse: kept beside itself before the scan replaces it, and the
// statuses and notes it still holds carried over.
ojson recover_projects(const fs::path& file, std::string_view text) {
  keep_corrupt_copy(file);
  ojson by_path = salvage_user_fields(text);
  if (!by_path.empty()) {
    log_warning("Recovered status and notes of " + std::to_string(by_path.size()) +
                " repositories from " + file.string());
  }
  return by_path;
}

}  // namespace

ojson load_projects(const fs::path& file) {
  ojson by_path = ojson::object();
  TextRead text = read_text_file(file);
  if (text.missing) return by_path;
  if (!text.ok()) {
    log_error("Error loading projects: " + text.error);
    return by_path;
  }
  std::string error;
  auto parsed = parse_json(sanitize_utf8(text.content), &error);
  if (!parsed) {
    log_error("Error loading projects: " + error);
    return recover_projects(file, text.content);
  }
  ojson& doc = *parsed;
  if (!doc.is_object()) {
    log_error("Error loading projects: the file does not hold a JSON object");
    return recover_projects(file, text.content);
  }
  text.content = std::string();  // the parsed document is all that is needed from here
  long long version = json_int(doc, "version", 1);
  auto projects = doc.find("projects");
  if (projects == doc.end() || !projects->is_array()) return by_path;
  // Records move out of the parsed document, and the last record of a path wins, found through a
  // hash index: an ordered object looks keys up one by one, which is quadratic over 10,000.
  auto& records = by_path.get_ref<ojson::object_t&>();
  std::unordered_map<std::string, std::size_t> at;
  auto take = [&records, &at](ojson& record) {
    if (!record.is_object()) return;
    std::string path = json_string(record, "path");
    if (path.empty()) return;
    auto [it, added] = at.emplace(path, records.size());
    if (added) {
      records.emplace_back(std::move(path), std::move(record));
    } else {
      (records.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(record);
    }
  };
  for (auto& entry : *projects) {
    if (version >= 2) {
      if (!entry.is_object()) continue;
      auto repos = entry.find("repos");
      if (repos == entry.end() || !repos->is_array()) continue;
      for (auto& record : *repos) take(record);
    } else {
      take(entry);
    }
  }
  return by_path;
}

std::optional<std::string> save_projects(const ojson& registry, const fs::path& file) {
  // One writer of the file; the pieces live for this call only, so the registry need not be owned.
  ProjectsText pieces;
  return pieces.save(RegistryPtr(RegistryPtr(), &registry), file);
}

}  // namespace ostrel
