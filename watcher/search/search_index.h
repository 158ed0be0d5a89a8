#pragma once
// The search index: every repository (name, description, tech stack) and every task (title and
// "Done when") of the registry, with lower-cased copies to match against. Built whole from one
// registry and never changed afterwards, so any number of threads may search one index at once.
//
// A query is split at white space; an item matches when each word is found, case-insensitively, in
// at least one of its fields. Best first: the title or name starts with a word, then a word starts
// one of its later words, then a word lies inside it, then only other fields matched; closed tasks
// after open ones of the same rank; then by title or name.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "core/inbox_layout.h"
#include "core/json.h"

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

class SearchIndex {
 public:
  // Returns the new repository's index, for its tasks.
  std::size_t add_repository(SearchRepository repository);
  void add_task(SearchTask task);

  std::size_t repository_count() const { return repositories_.size(); }
  std::size_t task_count() const { return tasks_.size(); }

  struct Result {
    ojson groups;       // [{project_id, project_name, project_path, repositories, tasks}]
    std::size_t total;  // every match, before the limit
  };
  // The best `limit` matches grouped by project, the group of the best match first. A query
  // without words matches nothing.
  Result search(std::string_view query, std::size_t limit) const;

 private:
  // An item's fields as matched: the first is its title or name.
  struct Entry {
    std::vector<std::string> lowered;
    bool repository;  // else a task
    std::size_t item;
    bool closed;
  };
  std::vector<SearchRepository> repositories_;
  std::vector<SearchTask> tasks_;
  std::vector<Entry> entries_;
};

// The tasks of one repository folder, as the board lists them.
using TaskLister = std::function<std::vector<TaskEntry>(const std::filesystem::path& repository)>;

// An index of every record of `registry` (key -> record) and the tasks `list_tasks` finds in it.
SearchIndex build_search_index(const ojson& registry, const TaskLister& list_tasks);

// What may differ since the registry the last index was built from: everything, or what lies at,
// under or above some paths (an incremental scan's).
struct RegistryChanges {
  bool everything = false;
  std::vector<std::filesystem::path> paths;
  // Adds a scan's paths; null (a full scan) means everything.
  void add(const std::vector<std::filesystem::path>* changed);
  bool touches(const std::filesystem::path& repository) const;
};

// The tasks of each repository folder as last listed, so that an edit in one repository lists
// that one again, not all of them. Thread-safe.
class TaskListCache {
 public:
  // Forgets the folders `changes` touches (all of them for everything).
  void forget(const RegistryChanges& changes);
  // The kept tasks of `repository`, or those `list` finds (then kept).
  std::vector<TaskEntry> tasks(const std::filesystem::path& repository, const TaskLister& list);
  // Forgets every folder but these.
  void keep_only(const std::unordered_set<std::string>& repositories);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<TaskEntry>> by_repository_;
};

}  // namespace ostrel
