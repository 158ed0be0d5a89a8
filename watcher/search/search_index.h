#pragma once
// The search index: every repository (name, description, tech stack) and every task (title and
// "Done when") of the registry, with lower-cased copies to match against. Built whole from one
// registry and never changed afterwards, so any number of threads may search one index at once.
// Each repository with its tasks is one block; the next index shares the blocks of repositories a
// scan did not touch, so an edit costs one repository's work, not all of them.
//
// A query is split at white space; an item matches when each word is found, case-insensitively, in
// at least one of its fields. Best first: the title or name starts with a word, then a word starts
// one of its later words, then a word lies inside it, then only other fields matched; closed tasks
// after open ones of the same rank; then by title or name.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/inbox_layout.h"
#include "core/json.h"
#include "watcher/registry.h"

namespace ostrel {

struct SearchRepository {
  std::string key;  // the registry key
  std::string name;
  std::string path;
  std::string description;
  std::vector<std::string> tech_stack;
  std::string project_id;
  std::string project_name;
  std::string project_path;
  bool operator==(const SearchRepository&) const = default;
};

struct SearchTask {
  std::string title;
  std::string done_when;
  std::string path;
  std::string column;  // the board column: the task's state folder
  std::string readiness;
  std::string roadmap;
  std::size_t repository = 0;  // index into the repositories
};

inline constexpr std::size_t kDefaultSearchLimit = 50;
inline constexpr std::size_t kMaxSearchLimit = 500;

// The tasks of one repository folder, as the board lists them.
using TaskLister = std::function<std::vector<TaskEntry>(const std::filesystem::path& repository)>;

// What may differ since the registry the last index was built from: everything, or what lies at,
// under or above some paths (an incremental scan's).
struct RegistryChanges {
  bool everything = false;
  std::vector<std::filesystem::path> paths;  // in normal form
  // Adds a scan's paths; null (a full scan) means everything.
  void add(const std::vector<std::filesystem::path>* changed);
  bool touches(const std::filesystem::path& repository) const;
};

class SearchIndex {
 public:
  // Returns the new repository's index, for its tasks.
  std::size_t add_repository(SearchRepository repository);
  // Only while building: the task's repository must be one this index added.
  void add_task(SearchTask task);

  std::size_t repository_count() const { return blocks_.size(); }
  std::size_t task_count() const;

  struct Result {
    ojson groups;       // [{project_id, project_name, project_path, repositories, tasks}]
    std::size_t total;  // every match, before the limit
  };
  // The best `limit` matches grouped by project, the group of the best match first. A query
  // without words matches nothing.
  Result search(std::string_view query, std::size_t limit) const;

 private:
  friend SearchIndex build_search_index(const Registry&, const TaskLister&, const SearchIndex*,
                                        const RegistryChanges*);
  // An item's fields as matched: the first is its title or name.
  struct Entry {
    std::vector<std::string> lowered;
    bool closed = false;
  };
  struct Block {
    RecordPtr record;  // the registry record it was read from
    SearchRepository repository;
    Entry entry;
    std::vector<SearchTask> tasks;
    std::vector<Entry> task_entries;  // one per task
  };
  std::vector<std::shared_ptr<Block>> blocks_;  // shared with the indexes built after this one
};

// An index of every record of `registry` (key -> record) and the tasks `list_tasks` finds in it.
// With `previous` (the index of the registry before) and `changes` (what differs since), the
// repositories the changes do not touch keep their blocks and are not listed again.
SearchIndex build_search_index(const Registry& registry, const TaskLister& list_tasks,
                               const SearchIndex* previous = nullptr,
                               const RegistryChanges* changes = nullptr);

}  // namespace ostrel
