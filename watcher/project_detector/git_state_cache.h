#pragma once
// Each repository's last git state, kept with stamps of everything that can change it, so that a
// rescan reads again only where a stamp moved.
//
// Stamps: .git's index, HEAD, config and packed-refs, the branch's ref and its upstream's ref, and
// the newest change in the work tree. The work tree is stamped in one of two ways:
// - by every entry (a stat per file), while nothing else reports changes;
// - by its folders alone, plus every entry of the folders that the file watcher leaves unwatched,
//   while the watcher runs: it reports each file written in place, and the repository is then read
//   afresh (refresh). A folder's own time moves when an entry is added, removed or renamed, which
//   is also how most editors save.
// A state read or checked while file events are trusted is checked by its folders from then on;
// the others (read before the watching began, or before events were lost) are checked once by
// every entry.
//
// Thread-safe; reads and walks run outside the lock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "watcher/project_detector/git_state.h"

namespace ostrel {

// A file's change stamp (change and modification time, size, inode); all zero when it is missing.
struct FileStamp {
  std::int64_t ctime_ns = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_file(const std::filesystem::path& file);

// True for a folder whose changes no file event reports.
using UnwatchedFolder = std::function<bool(const std::filesystem::path& dir)>;
bool hidden_folder(const std::filesystem::path& dir);

// Change stamps of a work tree: sums of the entries' change times and sizes, which move when any
// one of them moves, even within the clock's granularity or to an older time (the newest time
// alone would miss both). .git folders and the dependency folders that git status shows as one
// untracked entry at most (node_modules, venv, .venv, __pycache__) are not entered.
struct WorkTreeStamp {
  std::uint64_t folders = 0;  // folders, and every entry below an unwatched folder
  std::uint64_t all = 0;      // every entry; 0 unless asked for
  std::uint64_t entries = 0;  // entries seen (no stat needed)
  bool operator==(const WorkTreeStamp&) const = default;
};
WorkTreeStamp stamp_work_tree(const std::filesystem::path& repo, bool every_entry,
                              const UnwatchedFolder& unwatched);

class GitStateCache {
 public:
  explicit GitStateCache(GitLimits limits = {}, UnwatchedFolder unwatched = hidden_folder)
      : limits_(limits), unwatched_(std::move(unwatched)) {}

  // The stored state while none of its stamps moved; otherwise a fresh read, stored.
  GitState get(const std::filesystem::path& repo);
  // A fresh read whatever the stamps say, stored.
  GitState refresh(const std::filesystem::path& repo);
  // Whether file events report every change in the work trees from now on. Each call puts every
  // stored state in doubt until one check by every entry.
  void trust_file_events(bool trusted);
  // Forgets every repository whose path is not among `repos`.
  void retain(const std::vector<std::string>& repos);
  // Fresh reads since the cache was made.
  std::size_t reads() const;

 private:
  struct Entry {
    std::vector<FileStamp> git_files;
    WorkTreeStamp tree;
    std::uint64_t trusted_epoch = 0;  // the trust period it was read or checked in; 0: none
    GitState state;
  };
  std::vector<FileStamp> stamp_git_files(const std::filesystem::path& repo,
                                         const GitState& last) const;
  GitState read_and_store(const std::filesystem::path& repo, const GitState* last);

  GitLimits limits_;
  UnwatchedFolder unwatched_;
  mutable std::mutex mutex_;  // guards everything below
  std::unordered_map<std::string, Entry> entries_;
  bool trusted_ = false;
  std::uint64_t epoch_ = 1;
  std::size_t reads_ = 0;
};

}  // namespace ostrel
