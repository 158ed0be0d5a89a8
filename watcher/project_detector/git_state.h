#pragma once
// What git says about one repository folder: its branch, how many changes wait to be committed,
// and how far the branch is from its upstream. Read with libgit2 from local files alone: no
// process per repository, no network.
//
// A read is bounded: it stops at `max_changes` changed entries (the count then reads as at least
// that) and after `time` (a read cut short before it found a change says "unknown").
//
// GitStateCache keeps each repository's last read together with stamps of everything that can
// change it: .git's index, HEAD, config and packed-refs, the branch's ref and its upstream's ref,
// and the newest change in the work tree. A rescan reads again only where a stamp moved. It is
// safe to use from several threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace ostrel {

struct GitLimits {
  std::chrono::milliseconds time{2000};
  int max_changes = 1000;
};

struct GitState {
  bool repo = false;           // a .git folder exists
  std::string state = "none";  // "none", "no-remote", "unknown" or "ok"
  // The branch's short name, "detached HEAD at <short id>", or "" when not known.
  std::string branch;
  int changed = 0;     // changed entries of index and work tree, untracked included
  bool capped = false;  // the read stopped early; `changed` is a lower bound
  int ahead = 0;
  int behind = 0;
  // Full names of the branch's ref and its upstream's ref, "" when none: what the cache stamps.
  std::string branch_ref;
  std::string upstream_ref;

  bool dirty() const { return changed > 0; }
  bool operator==(const GitState&) const = default;
};

// Reads the state of the repository at `repo` (its .git folder, not a parent's).
GitState read_git_state(const std::filesystem::path& repo, const GitLimits& limits = {});

// The record fields: git_state, git_dirty, git_changed, git_ahead, git_behind, git_branch.
ojson git_fields(const GitState& state);

// A file's change stamp (change and modification time, size, inode); all zero when it is missing.
struct FileStamp {
  std::int64_t ctime_ns = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_file(const std::filesystem::path& file);

// The newest change or modification time (nanoseconds) of any entry of the work tree: folders
// included, so a removal counts too. Skips .git folders and the dependency folders git status
// shows as one untracked entry at most (node_modules, venv, .venv, __pycache__).
std::int64_t newest_change_in_work_tree(const std::filesystem::path& repo);

class GitStateCache {
 public:
  explicit GitStateCache(GitLimits limits = {}) : limits_(limits) {}

  // The stored state while none of its stamps moved; otherwise a fresh read, stored.
  GitState get(const std::filesystem::path& repo);
  // A fresh read whatever the stamps say, stored.
  GitState refresh(const std::filesystem::path& repo);
  // Forgets every repository whose path is not among `repos`.
  void retain(const std::vector<std::string>& repos);
  // Fresh reads since the cache was made.
  std::size_t reads() const;

 private:
  struct Key {
    std::vector<FileStamp> files;
    std::int64_t work_tree = 0;
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Key key;
    GitState state;
  };
  static Key key_for(const std::filesystem::path& repo, const GitState& last);
  GitState read_and_store(const std::filesystem::path& repo, const GitState* last);

  GitLimits limits_;
  mutable std::mutex mutex_;  // guards entries_ and reads_; reads run outside it
  std::unordered_map<std::string, Entry> entries_;
  std::size_t reads_ = 0;
};

}  // namespace ostrel
