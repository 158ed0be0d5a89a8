// inotify backend: one watch per folder. Recursive roots get watches for folders that appear later;
// a new folder is scanned after its watch is added, so entries made before the watch existed
// (a `mkdir -p` burst, a tree moved in) are still reported.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/log.h"
#include "platform/file_observer.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_EXCL_UNLINK | IN_ONLYDIR;
// A rename's two halves normally arrive back to back; a source still alone after this long was
// moved out of every watched tree.
constexpr auto kMovePairWait = std::chrono::milliseconds(50);
constexpr const char* kWatchLimitFile = "/proc/sys/fs/inotify/max_user_watches";

// Watched folders are kept as plain strings (normal form, no trailing separator): a large tree has
// one per folder, twice over, and a path object costs several times the bytes of its text.
using Dir = std::string;

// Orders folders as their elements do: the separator sorts before every other byte, so a folder's
// subtree follows it directly (`a`, `a/b`, `a-c`).
struct DirOrder {
  bool operator()(const Dir& a, const Dir& b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] == b[i]) continue;
      if (a[i] == '/') return true;
      if (b[i] == '/') return false;
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

// True when `p` is `base` or lies under it (no file-system access).
bool is_within(const Dir& p, const Dir& base) {
  if (p.size() < base.size() || p.compare(0, base.size(), base) != 0) return false;
  return p.size() == base.size() || p[base.size()] == '/' || (!base.empty() && base.back() == '/');
}

Dir rebase(const Dir& p, const Dir& from, const Dir& to) { return to + p.substr(from.size()); }

Dir child_of(const Dir& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + '/' + name;
}

bool is_real_directory(const Dir& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Root {
  int id = 0;
  Dir path;
  bool recursive = false;
  std::shared_ptr<const FileEventCallback> cb;
  PrunePredicate prune;
  bool active = false;           // its folder is watched
  std::map<Dir, int, DirOrder> dirs;  // watched folder -> watch descriptor
};

// A watch's folder for one root: the key of that root's `dirs`, not a copy of it (a large tree
// has one per folder). A root holds at most one per watch descriptor.
struct Ref {
  int root_id;
  const Dir* path;
};

// A folder a rename took away, until its destination is known.
struct MovedFrom {
  int root_id;
  Dir path;
};

struct Delivery {
  std::shared_ptr<const FileEventCallback> cb;
  FileEvent event;
};

struct PendingMove {
  std::vector<MovedFrom> sources;
  bool is_dir = false;
  Clock::time_point since;
};

class InotifyFileObserver final : public FileObserver {
 public:
  ~InotifyFileObserver() override { stop(); }

  void schedule(const fs::path& root, bool recursive, FileEventCallback cb,
                PrunePredicate prune) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fs::path normal = root.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    Root* r = nullptr;
    for (auto& existing : roots_) {
      if (existing.path == normal.native()) r = &existing;
    }
    if (r == nullptr) {
      roots_.push_back(Root{});
      r = &roots_.back();
      r->id = next_root_id_++;
      r->path = normal.string();
    } else {
      deactivate(*r);
    }
    r->recursive = recursive;
    r->cb = std::make_shared<const FileEventCallback>(std::move(cb));
    r->prune = std::move(prune);
    if (ensure_fd()) {
      std::vector<Delivery> none;
      activate(*r, none);
    }
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return true;
    if (!ensure_fd()) return false;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      log_error(std::string("Cannot start the file observer: ") + std::strerror(errno));
      return false;
    }
    std::vector<Delivery> none;
    for (auto& r : roots_) {
      if (!r.active) activate(r, none);
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (thread_.joinable()) {
        stopping_ = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_fd_, &one, sizeof one);
        // From a callback the thread cannot join itself: it ends after this batch instead.
        if (thread_.get_id() == std::this_thread::get_id()) return;
        worker = std::move(thread_);
      }
    }
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    if (fd_ >= 0) ::close(fd_);  // drops every watch at once
    fd_ = -1;
    watches_.clear();
    pending_moves_.clear();
    for (auto& r : roots_) {
      r.dirs.clear();
      r.active = false;
    }
  }

  std::size_t watch_count() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return watches_.size();
  }

 private:
  bool ensure_fd() {
    if (fd_ >= 0) return true;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      log_error(std::string("Cannot create a file observer: ") + std::strerror(errno));
      return false;
    }
    return true;
  }

  Root* find_root(int id) {
    for (auto& r : roots_) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  void emit(const Root& r, std::vector<Delivery>& out, FileEventKind kind, const Dir& path,
            bool is_dir, const Dir& dest = {}) {
    out.push_back(Delivery{r.cb, FileEvent{kind, fs::path(path), fs::path(dest), is_dir}});
  }

  // Adds one watch; -1 when the folder cannot be watched.
  int add_watch(Root& r, const Dir& dir, bool is_root) {
    uint32_t mask = kEventMask | (is_root ? 0 : IN_DONT_FOLLOW);
    int wd = inotify_add_watch(fd_, dir.c_str(), mask);
    if (wd < 0) {
      if (errno == ENOSPC) {
        warn_watch_limit();
      } else if (is_root) {
        log_warning("Cannot watch " + dir + ": " + std::strerror(errno));
      }
      return -1;
    }
    auto& refs = watches_[wd];
    for (auto it = refs.begin(); it != refs.end(); ++it) {
      if (it->root_id != r.id) continue;
      if (*it->path == dir) return wd;
      // The same folder known under an older name: the newer name wins.
      auto old = r.dirs.find(*it->path);
      refs.erase(it);
      if (old != r.dirs.end()) r.dirs.erase(old);
      break;
    }
    const Dir* key = bind_dir(r, dir, wd);
    watches_[wd].push_back(Ref{r.id, key});
    return wd;
  }

  void warn_watch_limit() {
    if (limit_warned_) return;
    limit_warned_ = true;
    TextRead limit = read_text_file(kWatchLimitFile, 64);
    std::string value = limit.ok() ? limit.content : "unknown";
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    log_warning(std::string("The limit of file watches is reached (") + kWatchLimitFile + " = " +
                value + "); folders beyond it are not watched");
  }

  // Maps `dir` to `wd` for the root and returns the key its refs point at. A ref of the root for
  // another watch at the same folder goes: it would point at the key after the folder is gone.
  const Dir* bind_dir(Root& r, const Dir& dir, int wd) {
    auto found = r.dirs.find(dir);
    if (found != r.dirs.end() && found->second != wd) detach(r, found->second);
    return &r.dirs.insert_or_assign(dir, wd).first->first;
  }

  // Drops the root's ref of a watch, and the watch when no root needs it any more.
  void detach(Root& r, int wd) {
    auto w = watches_.find(wd);
    if (w == watches_.end()) return;
    auto& refs = w->second;
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [&r](const Ref& ref) { return ref.root_id == r.id; }),
               refs.end());
    if (refs.empty()) {
      inotify_rm_watch(fd_, wd);
      watches_.erase(w);
    }
  }

  void remove_ref(Root& r, const Dir& dir, int wd) {
    detach(r, wd);      // the root's one ref of the watch is the one for `dir`
    r.dirs.erase(dir);  // after the refs: they point at its key
  }

  // Drops this root's watches of `dir` and everything under it.
  void drop_subtree(Root& r, const Dir& dir) {
    std::vector<std::pair<Dir, int>> gone;
    for (auto it = r.dirs.lower_bound(dir); it != r.dirs.end() && is_within(it->first, dir); ++it)
      gone.emplace_back(it->first, it->second);
    for (auto& [p, wd] : gone) remove_ref(r, p, wd);
  }

  // The root's watches under `from` now live under `to`.
  void rename_subtree(Root& r, const Dir& from, const Dir& to) {
    std::vector<std::pair<Dir, int>> moved;
    for (auto it = r.dirs.lower_bound(from); it != r.dirs.end() && is_within(it->first, from);) {
      moved.emplace_back(it->first, it->second);
      it = r.dirs.erase(it);
    }
    for (auto& [p, wd] : moved) {
      const Dir* key = bind_dir(r, rebase(p, from, to), wd);
      // The root's one ref of this watch pointed at the key just erased.
      for (auto& ref : watches_[wd]) {
        if (ref.root_id == r.id) ref.path = key;
      }
    }
  }

  void activate(Root& r, std::vector<Delivery>& out) {
    if (add_watch(r, r.path, true) < 0) return;
    r.active = true;
    if (r.recursive) watch_children(r, r.path, false, out);
  }

  void deactivate(Root& r) {
    drop_subtree(r, r.path);
    r.active = false;
  }

  // Watches the folders under `dir`; with `report`, everything found is reported as created.
  void watch_children(Root& r, const Dir& dir, bool report, std::vector<Delivery>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const Dir& child = it->path().native();
      bool is_dir = is_real_directory(child);
      if (report) emit(r, out, FileEventKind::created, child, is_dir);
      if (is_dir) watch_tree(r, child, report, out);
    }
  }

  // Watches a folder below a recursive root and, unless pruned, everything under it.
  void watch_tree(Root& r, const Dir& dir, bool report, std::vector<Delivery>& out) {
    if (r.dirs.count(dir) != 0) return;  // already watched: its later entries come as events
    if (r.prune && r.prune(fs::path(dir))) return;
    if (add_watch(r, dir, false) < 0) return;
    watch_children(r, dir, report, out);
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      int timeout = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (!pending_moves_.empty()) {
          auto oldest = Clock::now();
          for (auto& [cookie, m] : pending_moves_) oldest = std::min(oldest, m.since);
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(oldest + kMovePairWait -
                                                                            Clock::now());
          timeout = static_cast<int>(std::max<long long>(left.count(), 0) + 1);
        }
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) {
        log_error(std::string("File observer stopped: ") + std::strerror(errno));
        return;
      }
      if (n > 0 && (fds[1].revents & POLLIN)) return;
      std::vector<Delivery> out;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n > 0 && (fds[0].revents & POLLIN)) {
          ssize_t len = ::read(fd_, buffer, sizeof buffer);
          for (ssize_t off = 0; len > 0 && off < len;) {
            auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
            handle(*ev, out);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
        flush_unpaired_moves(out, false);
      }
      deliver(out);
    }
  }

  void deliver(const std::vector<Delivery>& out) {
    for (const auto& d : out) {
      try {
        (*d.cb)(d.event);
      } catch (const std::exception& e) {
        log_error(std::string("File event handler failed: ") + e.what());
      } catch (...) {
        log_error("File event handler failed");
      }
    }
  }

  // Sources of renames whose destination never came were moved out: they are deleted.
  void flush_unpaired_moves(std::vector<Delivery>& out, bool all) {
    auto now = Clock::now();
    for (auto it = pending_moves_.begin(); it != pending_moves_.end();) {
      if (!all && now - it->second.since < kMovePairWait) {
        ++it;
        continue;
      }
      for (const auto& src : it->second.sources) {
        Root* r = find_root(src.root_id);
        if (r == nullptr) continue;
        if (it->second.is_dir) drop_subtree(*r, src.path);
        emit(*r, out, FileEventKind::deleted, src.path, it->second.is_dir);
      }
      it = pending_moves_.erase(it);
    }
  }

  void handle(const inotify_event& ev, std::vector<Delivery>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      handle_overflow(out);
      return;
    }
    if (ev.mask & IN_IGNORED) {
      forget_watch(ev.wd);
      return;
    }
    auto w = watches_.find(ev.wd);
    if (w == watches_.end()) return;
    std::vector<Ref> refs = w->second;  // handlers below may change the map
    bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.len == 0 || ev.name[0] == '\0') {
      if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) root_gone(refs, out);
      return;
    }
    std::string name(ev.name);
    if (ev.mask & IN_MOVED_FROM) {
      auto& pending = pending_moves_[ev.cookie];
      pending.is_dir = is_dir;
      pending.since = Clock::now();
      for (const auto& ref : refs) {
        pending.sources.push_back(MovedFrom{ref.root_id, child_of(*ref.path, name)});
      }
      return;
    }
    if (ev.mask & IN_MOVED_TO) {
      handle_moved_to(ev.cookie, refs, name, is_dir, out);
      return;
    }
    for (const auto& ref : refs) {
      Root* r = find_root(ref.root_id);
      if (r == nullptr) continue;
      Dir path = child_of(*ref.path, name);
      if (ev.mask & IN_CREATE) {
        emit(*r, out, FileEventKind::created, path, is_dir);
        if (is_dir && r->recursive) watch_tree(*r, path, true, out);
      } else if (ev.mask & IN_DELETE) {
        if (is_dir) drop_subtree(*r, path);
        emit(*r, out, FileEventKind::deleted, path, is_dir);
      } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
        emit(*r, out, FileEventKind::modified, path, is_dir);
      }
    }
  }

  void handle_moved_to(uint32_t cookie, const std::vector<Ref>& refs, const std::string& name,
                       bool is_dir, std::vector<Delivery>& out) {
    std::vector<MovedFrom> sources;
    auto p = pending_moves_.find(cookie);
    if (p != pending_moves_.end()) {
      sources = std::move(p->second.sources);
      pending_moves_.erase(p);
    }
    for (const auto& ref : refs) {
      Root* r = find_root(ref.root_id);
      if (r == nullptr) continue;
      Dir dest = child_of(*ref.path, name);
      const MovedFrom* src = nullptr;
      for (const auto& s : sources) {
        if (s.root_id == r->id) src = &s;
      }
      if (src != nullptr) {
        emit(*r, out, FileEventKind::moved, src->path, is_dir, dest);
        if (is_dir) {
          rename_subtree(*r, src->path, dest);
          if (r->recursive && r->prune && r->prune(fs::path(dest)))
            drop_subtree(*r, dest);
          else if (r->recursive)
            watch_tree(*r, dest, true, out);
        }
      } else {
        emit(*r, out, FileEventKind::created, dest, is_dir);
        if (is_dir && r->recursive) watch_tree(*r, dest, true, out);
      }
    }
    // Sources whose root did not see the destination: moved out of that root.
    for (const auto& s : sources) {
      bool seen = false;
      for (const auto& ref : refs) seen = seen || ref.root_id == s.root_id;
      if (seen) continue;
      Root* r = find_root(s.root_id);
      if (r == nullptr) continue;
      if (is_dir) drop_subtree(*r, s.path);
      emit(*r, out, FileEventKind::deleted, s.path, is_dir);
    }
  }

  // The watched root itself was deleted or moved away.
  void root_gone(const std::vector<Ref>& refs, std::vector<Delivery>& out) {
    for (const auto& ref : refs) {
      Root* r = find_root(ref.root_id);
      if (r == nullptr || *ref.path != r->path || !r->active) continue;
      deactivate(*r);
      emit(*r, out, FileEventKind::deleted, r->path, true);
    }
  }

  void forget_watch(int wd) {
    auto w = watches_.find(wd);
    if (w == watches_.end()) return;
    for (const auto& ref : w->second) {
      Root* r = find_root(ref.root_id);
      if (r == nullptr) continue;
      if (*ref.path == r->path) r->active = false;
      auto d = r->dirs.find(*ref.path);
      if (d != r->dirs.end() && d->second == wd) r->dirs.erase(d);
    }
    watches_.erase(w);
  }

  // Events were lost: tell every root, then watch any folder that appeared meanwhile.
  void handle_overflow(std::vector<Delivery>& out) {
    pending_moves_.clear();
    for (auto& r : roots_) emit(r, out, FileEventKind::overflow, r.path, true);
    std::vector<Delivery> none;
    for (auto& r : roots_) {
      if (!r.active) {
        activate(r, none);
      } else if (r.recursive) {
        // Forget folders that are gone, then pick up the new ones.
        std::vector<Dir> stale;
        for (const auto& [p, wd] : r.dirs) {
          if (!is_real_directory(p)) stale.push_back(p);
        }
        for (const auto& p : stale) {
          auto d = r.dirs.find(p);
          if (d != r.dirs.end()) remove_ref(r, p, d->second);
        }
        std::vector<Dir> known;
        for (const auto& [p, wd] : r.dirs) known.push_back(p);
        for (const auto& p : known) watch_children(r, p, false, none);
      }
    }
  }

  mutable std::mutex mutex_;
  int fd_ = -1;
  int wake_fd_ = -1;
  bool stopping_ = false;
  bool limit_warned_ = false;
  int next_root_id_ = 1;
  std::thread thread_;
  std::deque<Root> roots_;  // stays in place as roots are added: refs point into their `dirs`
  std::unordered_map<int, std::vector<Ref>> watches_;  // watch descriptor -> folders it stands for
  std::map<uint32_t, PendingMove> pending_moves_;      // rename cookie -> source
};

}  // namespace

std::unique_ptr<FileObserver> make_file_observer() {
  return std::make_unique<InotifyFileObserver>();
}

}  // namespace ostrel
