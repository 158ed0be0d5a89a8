/*
 * Stamps files and work trees, and keeps the cache of git states that compares those stamps.
 * stamp_work_tree walks a tree through folder descriptors, adding each entry's times and size into
 * a sum for folders and, when asked, one for every entry. get compares fresh stamps of the .git
 * files and the work tree with the stored ones and returns the stored state when they match;
 * otherwise read_and_store reads git again and stores the state with its stamps. The mutex covers
 * only the map and the trust fields, and walks and reads run outside it, so the later of two
 * stores for one repository stays.
 */
#include "watcher/project_detector/git_state_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/system_calls.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// What a stamp adds for one entry: its change and modification times and its size.
std::uint64_t entry_stamp(const struct stat& st) {
  const std::int64_t c = change_time_ns(st), m = modification_time_ns(st);
  // Weighting the change time by 3 makes swapped times differ: c=5, m=7 adds 22 plus the size,
  // while c=7, m=5 adds 26.
  return static_cast<std::uint64_t>(c) * 3 + static_cast<std::uint64_t>(m) +
         static_cast<std::uint64_t>(st.st_size);
}

bool skipped_in_walk(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSkipped = {".git", "node_modules", "venv",
                                                               ".venv", "__pycache__"};
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

// A folder at this depth is still stamped but not entered.
constexpr int kMaxWalkDepth = 64;

// Shared by every level of one walk; `unwatched` and `out` are references, so both must outlive
// it.
struct Walk {
  bool every_entry;
  const UnwatchedFolder& unwatched;
  WorkTreeStamp& out;
};

// Sums wrap around; only equality matters.
void note(Walk& w, std::uint64_t stamp, bool for_folders) {
  if (for_folders) w.out.folders += stamp;
  if (w.every_entry) w.out.all += stamp;
}

// Takes ownership of `dir_fd`.
void walk(Walk& w, int dir_fd, const fs::path& dir, bool unwatched, int depth) {
  DIR* d = fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || skipped_in_walk(name)) continue;
    // Counted before any stat, so an added or removed entry moves `entries` even where no stamp is
    // taken.
    ++w.out.entries;
    // A file in a watched folder needs no stat unless every entry counts: its events report it.
    const bool maybe_folder = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
    if (!maybe_folder && !w.every_entry && !unwatched) continue;
    struct stat st;
    // A link is stamped as itself and never entered; an entry gone since readdir is passed over.
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      note(w, entry_stamp(st), unwatched);
      continue;
    }
    note(w, entry_stamp(st), true);
    if (depth >= kMaxWalkDepth) continue;
    // O_NOFOLLOW refuses a folder replaced by a link between the stat and the open.
    int child = openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    fs::path child_path = dir / e->d_name;
    const bool child_unwatched = unwatched || (w.unwatched && w.unwatched(child_path));
    walk(w, child, child_path, child_unwatched, depth + 1);
  }
  closedir(d);
}

}  // namespace

// A missing file gives all zeros, equal to the stamp it had while missing, so a file that stays
// absent does not force a read.
FileStamp stamp_file(const fs::path& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return {};
  return {change_time_ns(st), modification_time_ns(st), static_cast<std::int64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_ino)};
}

// The cache's default test for unwatched folders.
bool hidden_folder(const fs::path& dir) {
  const std::string name = dir.filename().string();
  return !name.empty() && name[0] == '.';
}

WorkTreeStamp stamp_work_tree(const fs::path& repo, bool every_entry,
                              const UnwatchedFolder& unwatched) {
  WorkTreeStamp out;
  struct stat st;
  if (::stat(repo.c_str(), &st) != 0) return out;
  Walk w{every_entry, unwatched, out};
  note(w, entry_stamp(st), true);
  int fd = ::open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The root itself is tested too, so an unwatched root stamps every entry into `folders`.
  if (fd >= 0) walk(w, fd, repo, unwatched && unwatched(repo), 0);
  return out;
}

// ---- the cache ----

std::vector<FileStamp> GitStateCache::stamp_git_files(const fs::path& repo,
                                                      const GitState& last) const {
  const fs::path git = repo / ".git";
  auto ref = [&git](const std::string& name) {
    return name.empty() ? FileStamp{} : stamp_file(git / name);
  };
  // The branch ref and upstream ref sit at positions 4 and 5, which read_and_store replaces; an
  // empty ref name stamps as zeros.
  return {stamp_file(git / "index"),       stamp_file(git / "HEAD"), stamp_file(git / "config"),
          stamp_file(git / "packed-refs"), ref(last.branch_ref),     ref(last.upstream_ref)};
}

GitState GitStateCache::get(const fs::path& repo) {
  std::error_code ec;
  if (!fs::is_directory(repo / ".git", ec)) return GitState{};
  std::optional<Entry> known;
  bool trusted = false;
  std::uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(repo.string());
    if (it != entries_.end()) known = it->second;
    trusted = trusted_;
    epoch = epoch_;
  }
  if (!known) return read_and_store(repo, nullptr);

  if (stamp_git_files(repo, known->state) == known->git_files) {
    // Trust_file_events bumps epoch_, so any call sends every entry back to one check by every
    // entry.
    const bool by_folders = trusted && known->trusted_epoch == epoch;
    const WorkTreeStamp tree = stamp_work_tree(repo, !by_folders, unwatched_);
    const bool same =
        by_folders ? tree.folders == known->tree.folders && tree.entries == known->tree.entries
                   : tree == known->tree;
    if (same) {
      if (!by_folders && trusted) {
        // Checked by every entry while events are trusted: folders will do from now on.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(repo.string());
        // Marked only if trust did not change meanwhile and the stored entry still has this tree,
        // since another thread may have stored a newer read.
        if (it != entries_.end() && epoch_ == epoch && it->second.tree == tree) {
          it->second.trusted_epoch = epoch;
        }
      }
      return known->state;
    }
  }
  // Reached when a stamp moved; the old state names the refs to stamp before the read.
  return read_and_store(repo, &known->state);
}

GitState GitStateCache::refresh(const fs::path& repo) {
  std::optional<GitState> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(repo.string());
    if (it != entries_.end()) last = it->second.state;
  }
  return read_and_store(repo, last ? &*last : nullptr);
}

GitState GitStateCache::read_and_store(const fs::path& repo, const GitState* last) {
  Entry e;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken before the read: a trust change during it leaves an old epoch, and the next get checks
    // by every entry.
    e.trusted_epoch = trusted_ ? epoch_ : 0;
  }
  // Stamped before the read, so a change made while it runs moves a stamp for the next time.
  e.git_files = stamp_git_files(repo, last ? *last : GitState{});
  e.tree = stamp_work_tree(repo, true, unwatched_);
  e.state = read_git_state(repo, limits_);
  // A ref the last state did not name is stamped now that the read has named it.
  const std::vector<FileStamp> now = stamp_git_files(repo, e.state);
  // A ref the last state named was already stamped before the read; only a newly named one, such
  // as a branch just checked out, takes the stamp taken after it.
  if (!last || last->branch_ref != e.state.branch_ref) e.git_files[4] = now[4];
  if (!last || last->upstream_ref != e.state.upstream_ref) e.git_files[5] = now[5];

  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  // A capped read is kept too: reading the same files again would stop at the same bound.
  entries_[repo.string()] = e;
  return e.state;
}

void GitStateCache::trust_file_events(bool trusted) {
  std::lock_guard<std::mutex> lock(mutex_);
  trusted_ = trusted;
  // Bumped also when trust ends.
  ++epoch_;
}

void GitStateCache::retain(const std::vector<std::string>& repos) {
  std::unordered_set<std::string> keep(repos.begin(), repos.end());
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = keep.count(it->first) ? std::next(it) : entries_.erase(it);
  }
}

std::size_t GitStateCache::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

}  // namespace ostrel
