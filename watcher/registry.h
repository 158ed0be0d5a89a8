#pragma once
// The registry of repositories: an immutable snapshot swapped whole, its grouping into projects,
// and the registry file (written as version 2, read as version 1 or 2).
//
// A registry is an ordered JSON object: repository key (the path as discovery found it, links not
// resolved) -> repository record (an ordered object with the record's fields in written order plus
// the internal fields `_project_id`, `_project_name`, `_project_path`; every key starting with "_"
// is internal and is stripped when written or sent).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel {

using RegistryPtr = std::shared_ptr<const ojson>;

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
ojson group_projects(const ojson& registry, bool client_view, const HistoryLookup& history = {});

// The records of the registry file by their `path` (from the flat list of version 1, or from every
// group's `repos` of version 2). Missing file: empty; unreadable or invalid: logged, empty.
ojson load_projects(const std::filesystem::path& file);

// Writes the registry file (version 2) atomically and logs the counts. A failure to write is logged
// and not returned; a failure to create the file's folder is returned (it ends the scan).
std::optional<std::string> save_projects(const ojson& registry, const std::filesystem::path& file);

// A text field as grouping reads it: `fallback` when absent or null, any other value printed.
std::string group_text_field(const ojson& obj, const char* key, const std::string& fallback);
// Groups and repositories sort by their names in ASCII lower case.
std::string ascii_lower(std::string text);

// A record without its internal fields, `project_name` moved to the end as `repo_name`.
ojson public_record(const ojson& record);

}  // namespace ostrel
