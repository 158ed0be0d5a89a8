/*
 * Implements the registry snapshot, its publishing, its grouping into projects and the round trip
 * through the registry file. A Registry keeps its entries in insertion order plus a hash index of
 * string views into their keys, so every copy rebuilds the index and every construction reserves
 * first. RegistryStore hands out shared const snapshots under a mutex; update_record builds a
 * changed copy through with_record and swaps it in, leaving earlier readers' snapshots untouched.
 * load_projects parses the file into entries and falls back to recover_projects when it does not
 * parse, and group_projects turns a snapshot into sorted groups for the file or the client.
 */
#include "watcher/registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "core/encoding.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/stored_files.h"
#include "core/time_text.h"
#include "watcher/projects_text.h"
#include "watcher/registry_salvage.h"

namespace ostrel {

namespace fs = std::filesystem;

Registry::Registry(std::vector<Entry> entries) {
  // Reserved whole, so the index's views of the keys stay where they are while entries are added.
  entries_.reserve(entries.size());
  at_.reserve(entries.size());
  for (Entry& entry : entries) {
    // A null record becomes an empty one, so the never-null rule holds for every later
    // dereference.
    if (!entry.record) entry.record = std::make_shared<const RepoRecord>();
    auto found = at_.find(entry.key);
    // A repeated key keeps its first slot and takes the later record: [a:1, b:2, a:3] ends as
    // [a:3, b:2].
    if (found != at_.end()) {
      entries_[found->second].record = std::move(entry.record);
      continue;
    }
    entries_.push_back(std::move(entry));
    // The view points into the entry just stored, not into the moved-from argument.
    at_.emplace(entries_.back().key, entries_.size() - 1);
  }
}

// Members keep the object's iteration order; a value that is not an object, such as a string or
// null, is dropped.
Registry Registry::from_json(const ojson& object) {
  std::vector<Entry> entries;
  if (object.is_object()) {
    entries.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (it.value().is_object()) {
        entries.push_back({it.key(), std::make_shared<const RepoRecord>(it.value())});
      }
    }
  }
  return Registry(std::move(entries));
}

ojson Registry::to_json() const {
  ojson object = ojson::object();
  for (const Entry& entry : entries_) object[entry.key] = entry.record->to_json();
  return object;
}

// A copied index would hold views into the other registry's strings, so the index is rebuilt over
// this copy's own keys; assignment below does the same.
Registry::Registry(const Registry& other) : entries_(other.entries_) {
  index();
}

Registry& Registry::operator=(const Registry& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index();
  }
  return *this;
}

void Registry::index() {
  // Rebuilt from positions, with each key viewed in place, so lookups need no string copies.
  at_.clear();
  at_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) at_.emplace(entries_[i].key, i);
}

const RecordPtr* Registry::find_shared(std::string_view key) const {
  auto it = at_.find(key);
  // The pointer refers into this registry's storage and stays valid only while this registry
  // lives.
  return it == at_.end() ? nullptr : &entries_[it->second].record;
}

const RepoRecord* Registry::find(std::string_view key) const {
  const RecordPtr* record = find_shared(key);
  return record ? record->get() : nullptr;
}

// An existing key is replaced on the copy in place; a new key is appended by rebuilding from the
// moved entries, because pushing onto the copy's vector could reallocate and leave at_'s views
// dangling.
Registry Registry::with_record(const std::string& key, RecordPtr record) const {
  Registry copy(*this);
  auto it = copy.at_.find(key);
  if (it != copy.at_.end()) {
    copy.entries_[it->second].record = std::move(record);
    return copy;
  }
  std::vector<Entry> entries = std::move(copy.entries_);
  entries.push_back({key, std::move(record)});
  return Registry(std::move(entries));
}

// Starts with an empty registry, so get never returns null.
RegistryStore::RegistryStore() : current_(std::make_shared<const Registry>()) {}

RegistryPtr RegistryStore::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void RegistryStore::replace(RegistryPtr next) {
  // Null is replaced by an empty registry, keeping the same rule.
  if (!next) next = std::make_shared<const Registry>();
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = std::move(next);
}

bool RegistryStore::update_record(const std::string& key,
                                  const std::function<void(ojson&)>& change) {
  // The whole read, change and publish runs under the lock, so two concurrent updates cannot lose
  // each other's change.
  std::lock_guard<std::mutex> lock(mutex_);
  const RepoRecord* record = current_->find(key);
  if (!record) return false;
  // The change works on a JSON copy; the stored record stays immutable for readers holding the old
  // snapshot.
  ojson changed = record->to_json();
  change(changed);
  current_ = std::make_shared<const Registry>(
      current_->with_record(key, std::make_shared<const RepoRecord>(std::move(changed))));
  return true;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

namespace {

// Absent or null gives the fallback, a string gives its text, and any other value gives its JSON
// form, e.g. 7 becomes "7" and true becomes "true".
std::string text_field(const ojson* value, const std::string& fallback) {
  if (!value || value->is_null()) return fallback;
  if (value->is_string()) return value->get<std::string>();
  return value->dump();
}

}  // namespace

std::string group_text_field(const ojson& obj, const char* key, const std::string& fallback) {
  return text_field(json_member(obj, key), fallback);
}

std::string group_text_field(const RepoRecord& record, const char* key,
                             const std::string& fallback) {
  return text_field(record.get(key), fallback);
}

namespace {

void sort_by(ojson& list, const char* key) {
  // A stable sort keeps registry order among names equal apart from case, e.g. "Web" and "web".
  std::stable_sort(list.begin(), list.end(), [key](const ojson& a, const ojson& b) {
    return ascii_lower(group_text_field(a, key, "")) < ascii_lower(group_text_field(b, key, ""));
  });
}

}  // namespace

ojson public_record(const RepoRecord& record) {
  ojson copy = ojson::object();
  auto& members = copy.get_ref<ojson::object_t&>();
  members.reserve(record.size());
  std::optional<ojson> name;
  // A record's names are distinct, so appending needs no search.
  for (const auto& [key, value] : record) {
    // Every underscore-prefixed field is internal and skipped.
    if (!key.empty() && key[0] == '_') continue;
    if (key == "project_name") {
      // Held back so it can be appended last under its public name.
      name = value;
      continue;
    }
    members.emplace_back(std::string(key), value);
  }
  // Without project_name the last path component stands in, e.g. /r/a gives a.
  if (!name) name = fs::path(json_string(record, "path")).filename().string();
  // Erasing first puts repo_name last even when the record already had one.
  copy.erase("repo_name");
  copy["repo_name"] = *name;
  return copy;
}

ojson group_projects(const Registry& registry, bool client_view, const HistoryLookup& history) {
  ojson groups = ojson::array();
  // Maps a project id to its group's position, so repositories join their group in registry order
  // before sorting.
  std::map<std::string, std::size_t> index;
  for (const auto& [key, record] : registry.items()) {
    // Empty records are left out of every group and of its counts.
    if (record.empty()) continue;
    // Records without _project_id all share the "unknown" group.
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
    // History is asked for only in the client view and only when a lookup was given; nullopt adds
    // no field.
    if (client_view && history) {
      if (auto recent = history(key)) copy["task_history"] = std::move(*recent);
    }
    // A missing count adds 0; the totals add up as long long.
    group["total_pending_tasks"] =
        group["total_pending_tasks"].get<long long>() + json_int(record, "pending_task_count", 0);
    group["repo_count"] = group["repo_count"].get<long long>() + 1;
    group["repos"].push_back(std::move(copy));
  }
  sort_by(groups, "project_name");
  for (auto& group : groups) {
    sort_by(group["repos"], "repo_name");
    // questions is added after sorting, so it is each group's last member.
    if (client_view) group["questions"] = ojson::array();
  }
  return groups;
}

namespace {

// A registry file that does not parse: kept beside itself before the scan replaces it, and the
// statuses and notes it still holds carried over.
Registry recover_projects(const fs::path& file, std::string_view text) {
  // The copy is kept first, so the damaged text survives even when the salvage finds nothing.
  keep_corrupt_copy(file);
  // The salvage's path-keyed object becomes the registry, each record holding only path, status
  // and notes.
  Registry by_path = Registry::from_json(salvage_user_fields(text));
  if (!by_path.empty()) {
    log_warning("Recovered status and notes of " + std::to_string(by_path.size()) +
                " repositories from " + file.string());
  }
  return by_path;
}

}  // namespace

Registry load_projects(const fs::path& file) {
  Registry by_path;
  TextRead text = read_text_file(file);
  // A missing file is quietly empty; an unreadable one is logged and empty too, with no corrupt
  // copy.
  if (text.missing) return by_path;
  if (!text.ok()) {
    log_error("Error loading projects: " + text.error);
    return by_path;
  }
  std::string error;
  auto parsed = parse_json(sanitize_utf8(text.content), &error);
  // A parse failure and a document that is not an object both go to recovery with the raw text.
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
  // Without a version field the file is read as version 1, a flat list of records.
  long long version = json_int(doc, "version", 1);
  auto projects = doc.find("projects");
  // A valid object without a projects array gives an empty registry, not recovery.
  if (projects == doc.end() || !projects->is_array()) return by_path;
  // Records move out of the parsed document; the registry keeps the last record of a path listed
  // twice, in the place of its first.
  std::vector<Registry::Entry> records;
  // Records that are not objects or have an empty path are skipped; the rest are moved out of the
  // document, not copied.
  auto take = [&records](ojson& record) {
    if (!record.is_object()) return;
    std::string path = json_string(record, "path");
    if (path.empty()) return;
    records.push_back({std::move(path), std::make_shared<const RepoRecord>(std::move(record))});
  };
  for (auto& entry : *projects) {
    // Version 2 nests records in each group's repos; groups that are not objects or lack a repos
    // array are passed over.
    if (version >= 2) {
      if (!entry.is_object()) continue;
      auto repos = entry.find("repos");
      if (repos == entry.end() || !repos->is_array()) continue;
      for (auto& record : *repos) take(record);
    } else {
      take(entry);
    }
  }
  return Registry(std::move(records));
}

std::optional<std::string> save_projects(const Registry& registry, const fs::path& file) {
  // One writer of the file; the pieces live for this call only, so the registry need not be owned.
  ProjectsText pieces;
  // The aliasing shared_ptr has an empty owner: it points at the registry but never deletes it.
  return pieces.save(RegistryPtr(RegistryPtr(), &registry), file);
}

}  // namespace ostrel
