#pragma once
// The registry of repositories: an immutable snapshot swapped whole, its grouping into projects,
// and the registry file (written as version 2, read as version 1 or 2).
//
// A registry is an ordered list: repository key (the path as discovery found it, links not
// resolved) -> repository record (the record's fields in written order plus the internal fields
// `_project_id`, `_project_name`, `_project_path`; every key starting with "_" is internal and is
// stripped when written or sent). Records are immutable and shared: a scan that finds a repository
// unchanged keeps its record, so a new registry costs only what changed.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "watcher/repo_record.h"

namespace ostrel {

using RecordPtr = std::shared_ptr<const RepoRecord>;

class Registry {
 public:
  struct Entry {
    std::string key;
    RecordPtr record;  // never null
  };

  Registry() = default;
  // A key listed twice keeps its first place and its last record.
  explicit Registry(std::vector<Entry> entries);
  // From a JSON object of key -> record; members that are not objects are left out.
  static Registry from_json(const ojson& object);
  ojson to_json() const;

  Registry(const Registry& other);
  Registry& operator=(const Registry& other);
  // Moving keeps the entries' storage, so the index into it stays valid.
  Registry(Registry&&) noexcept = default;
  Registry& operator=(Registry&&) noexcept = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // The record under `key`, or null.
  const RepoRecord* find(std::string_view key) const;
  const RecordPtr* find_shared(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // A copy in which `record` replaces the record under `key`, or is appended.
  Registry with_record(const std::string& key, RecordPtr record) const;

  // Iterates as (key, record) pairs: `for (const auto& [key, record] : registry.items())`.
  class Items {
   public:
    class iterator {
     public:
      explicit iterator(std::vector<Entry>::const_iterator at) : at_(at) {}
      std::pair<const std::string&, const RepoRecord&> operator*() const {
        return {at_->key, *at_->record};
      }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& other) const { return at_ == other.at_; }

     private:
      std::vector<Entry>::const_iterator at_;
    };
    explicit Items(const std::vector<Entry>& entries) : entries_(entries) {}
    iterator begin() const { return iterator(entries_.begin()); }
    iterator end() const { return iterator(entries_.end()); }

   private:
    const std::vector<Entry>& entries_;
  };
  Items items() const { return Items(entries_); }

 private:
  void index();

  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> at_;  // views of entries_' keys
};

using RegistryPtr = std::shared_ptr<const Registry>;

// Holds the current registry. Readers take the pointer once and keep a whole snapshot; a scan
// publishes a new one; a count change publishes a changed copy. Thread-safe.
class RegistryStore {
 public:
  RegistryStore();
  RegistryPtr get() const;
  void replace(RegistryPtr next);
  // Publishes a copy in which `change` was applied to the record under `key`; false when absent.
  bool update_record(const std::string& key, const std::function<void(ojson& record)>& change);

 private:
  mutable std::mutex mutex_;
  RegistryPtr current_;
};

// The last snapshots of one repository's history (for the client view), or nullopt when none.
using HistoryLookup = std::function<std::optional<ojson>(const std::string& key)>;

// Groups records into projects: the registry file's form when `client_view` is false; with it, each
// record gains `task_history` (from `history`, when given) and each group an empty `questions`.
// Groups are sorted by project_name and repositories by repo_name, both ignoring case.
ojson group_projects(const Registry& registry, bool client_view, const HistoryLookup& history = {});

// The records of the registry file by their `path` (from the flat list of version 1, or from every
// group's `repos` of version 2). Missing file: empty; unreadable or invalid: logged, empty.
Registry load_projects(const std::filesystem::path& file);

// Writes the registry file (version 2) atomically and logs the counts. A failure to write is logged
// and not returned; a failure to create the file's folder is returned (it ends the scan).
std::optional<std::string> save_projects(const Registry& registry,
                                         const std::filesystem::path& file);

// A text field as grouping reads it: `fallback` when absent or null, any other value printed.
std::string group_text_field(const ojson& obj, const char* key, const std::string& fallback);
std::string group_text_field(const RepoRecord& record, const char* key,
                             const std::string& fallback);
// Groups and repositories sort by their names in ASCII lower case.
std::string ascii_lower(std::string text);

// A record without its internal fields, `project_name` moved to the end as `repo_name`.
ojson public_record(const RepoRecord& record);

}  // namespace ostrel
