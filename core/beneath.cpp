/*
 * Opens a root folder once as a descriptor and resolves each later path below it without following
 * symbolic links: through openat2 where the kernel and any filter allow it, otherwise by opening
 * one component at a time with O_NOFOLLOW. open_at and open_parent are the base that reading,
 * atomic writing, folder creation, existence checks and moves build on. Moves rename between two
 * opened parent folders without replacing the target, and across file systems they hand
 * /proc/self/fd paths to the path-based move. Failures come back as message texts, or as -1 with
 * errno from open_at.
 */
#include "core/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef __linux__
#include <linux/openat2.h>
#endif

namespace ostrel {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

// Loops because write may accept fewer bytes than asked; EINTR is retried, and any other error
// returns false with errno left for the caller.
bool write_all(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(w);
  }
  return true;
}

// Owns at most one descriptor (-1 means none) and closes it on destruction or reset; release hands
// it out so it outlives the scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The components of a plain relative path; empty when it is not one.
std::vector<std::string> plain_parts(const fs::path& relative) {
  std::vector<std::string> parts;
  // An empty result is the single "not plain" signal: "a/../b", "./a", "/a" and "" all give {},
  // while "a/b/" gives {"a", "b"}.
  if (relative.empty() || relative.is_absolute()) return {};
  for (const auto& part : relative) {
    std::string s = part.string();
    if (s.empty()) continue;  // a trailing separator
    if (s == "." || s == ".." || s.find('\0') != std::string::npos) return {};
    parts.push_back(std::move(s));
  }
  return parts;
}

// openat2 beneath `dir` without following links: a descriptor, or -1 and errno (ENOSYS or EPERM
// when the kernel or a filter does not let it run).
int openat2_beneath(int dir, const std::string& relative, int flags, mode_t mode) {
#if defined(__linux__) && defined(SYS_openat2)
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags);
  // openat2 rejects a nonzero mode unless O_CREAT is set, so the mode is passed only then.
  how.mode = (flags & O_CREAT) ? mode : 0;
  // RESOLVE_BENEATH fails with EXDEV on any path leaving dir, RESOLVE_NO_SYMLINKS fails with ELOOP
  // on any link along it, and RESOLVE_NO_MAGICLINKS also blocks /proc-style links.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  // openat2 with these resolve flags can fail with EAGAIN when a concurrent rename races the
  // lookup, so it is retried.
  do {
    fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  return static_cast<int>(fd);
#else
  (void)dir;
  (void)relative;
  (void)flags;
  (void)mode;
  // ENOSYS makes the caller fall back to the walk.
  errno = ENOSYS;
  return -1;
#endif
}

// One component at a time, none of them followed when it is a link.
int walk_beneath(int dir, const std::vector<std::string>& parts, int flags, mode_t mode) {
  // Works on a duplicate so that closing or replacing `current` never closes the root's own
  // descriptor.
  Fd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return -1;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(
        ::openat(current.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return -1;
    // With O_PATH and O_NOFOLLOW a link can be opened as itself, so this check is what rejects a
    // link, or anything else that is not a folder, with ENOTDIR.
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    current.reset(next.release());
  }
  // The flags already carry O_NOFOLLOW from open_at, so without O_PATH a link here fails with
  // ELOOP.
  int fd = ::openat(current.get(), parts.back().c_str(), flags, mode);
  if (fd < 0) return -1;
  // O_PATH with O_NOFOLLOW opens a link itself; a link is never what was checked.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
    ::close(fd);
    errno = ELOOP;
    return -1;
  }
  return fd;
}

bool refuses_openat2(int err) {
  // ENOSYS means the kernel lacks openat2 and EPERM means a filter refused it; any other error is
  // a real answer about the path and is returned as is.
  return err == ENOSYS || err == EPERM;
}

int rename_at_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the file system or kernel lacks RENAME_NOREPLACE; every other error is
  // final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    // Folders cannot be hard-linked; check then rename (a small window, the best here).
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
    return ::renameat(from_dir, from, to_dir, to);
  }
  // linkat fails with EEXIST when the target exists, which gives the no-replace rule for files;
  // for a moment both names exist, and a failed unlink is ignored.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
  ::unlinkat(from_dir, from, 0);
  return 0;
}

// A name below a directory descriptor as a path that other calls can use without looking the
// folders up again: the kernel's link to the open folder, then one plain name.
fs::path fd_path(int dir, const std::string& name) {
  // For example, descriptor 7 and "a.txt" give /proc/self/fd/7/a.txt.
  return fs::path("/proc/self/fd") / std::to_string(dir) / name;
}

}  // namespace

std::optional<BeneathRoot> BeneathRoot::open(const fs::path& root, std::string* error,
                                             Resolution resolution) {
  if (!root.is_absolute()) {
    if (error) *error = "Not an absolute path: " + root.string();
    return std::nullopt;
  }
  Fd slash(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  fs::path relative = root.relative_path();
  int fd;
  if (relative.empty()) {
    fd = slash.release();
  } else {
    // The root's own path is resolved from "/" with the same no-link rules, so a link anywhere on
    // it makes open fail. The temporary takes ownership of the "/" descriptor and closes it when
    // it goes out of scope.
    BeneathRoot top(slash.release(), "/", resolution);
    fd = top.open_at(relative, O_PATH | O_DIRECTORY);
  }
  if (fd < 0) {
    if (error) *error = errno_text(errno) + ": " + root.string();
    return std::nullopt;
  }
  return BeneathRoot(fd, root, resolution);
}

std::optional<std::pair<BeneathRoot, fs::path>> BeneathRoot::open_for(const fs::path& root,
                                                                      const fs::path& path,
                                                                      std::string* error) {
  // With root /home/u, the path /home/u/a/b gives a/b; /etc/x gives ../../etc/x and the root
  // itself gives ".", both rejected by plain_parts.
  fs::path relative = path.lexically_relative(root);
  if (plain_parts(relative).empty()) {
    if (error) *error = "Not below " + root.string() + ": " + path.string();
    return std::nullopt;
  }
  auto opened = open(root, error);
  if (!opened) return std::nullopt;
  return std::make_pair(std::move(*opened), std::move(relative));
}

BeneathRoot::BeneathRoot(BeneathRoot&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), resolution_(other.resolution_) {
  // Leaves the source without a descriptor, so its destructor does not close the one now owned
  // here.
  other.fd_ = -1;
}

BeneathRoot& BeneathRoot::operator=(BeneathRoot&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    resolution_ = other.resolution_;
    other.fd_ = -1;
  }
  return *this;
}

BeneathRoot::~BeneathRoot() {
  if (fd_ >= 0) ::close(fd_);
}

int BeneathRoot::open_at(const fs::path& relative, int flags, mode_t mode) const {
  std::vector<std::string> parts = plain_parts(relative);
  if (parts.empty()) {
    errno = EXDEV;  // what openat2 says of a path that would leave the root
    return -1;
  }
  flags |= O_NOFOLLOW | O_CLOEXEC;
  // Only ENOSYS or EPERM from openat2 leads to the walk; in walk mode openat2 is never tried.
  if (resolution_ == Resolution::automatic) {
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : "/") + p;
    int fd = openat2_beneath(fd_, joined, flags, mode);
    if (fd >= 0 || !refuses_openat2(errno)) return fd;
  }
  return walk_beneath(fd_, parts, flags, mode);
}

int BeneathRoot::open_parent(const fs::path& relative, std::string* name) const {
  std::vector<std::string> parts = plain_parts(relative);
  if (parts.empty()) {
    errno = EXDEV;
    return -1;
  }
  *name = parts.back();
  // A single component lives directly in the root, so a duplicate is returned that the caller may
  // close.
  if (parts.size() == 1) return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return open_at(relative.parent_path(), O_PATH | O_DIRECTORY);
}

TextRead BeneathRoot::read_text(const fs::path& relative, std::size_t max_bytes) const {
  fs::path shown = path_ / relative;
  // O_NONBLOCK keeps opening a FIFO from blocking, and O_NOCTTY stops a terminal from becoming the
  // controlling terminal.
  int fd = open_at(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    TextRead r;
    // ENOENT is marked as missing so callers can tell an absent file from an unreadable one.
    if (errno == ENOENT) {
      r.missing = true;
      r.error = "No such file or directory: " + shown.string();
    } else {
      r.error = errno_text(errno) + ": " + shown.string();
    }
    return r;
  }
  return read_text_from(fd, shown, max_bytes);
}

std::optional<std::string> BeneathRoot::write_atomic(const fs::path& relative,
                                                     std::string_view content) const {
  fs::path shown = path_ / relative;
  std::string name;
  Fd dir(open_parent(relative, &name));
  if (dir.get() < 0) return errno_text(errno) + ": " + shown.string();
  mode_t mode = 0644;
  struct stat st;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    mode = st.st_mode & 07777;
  // The temporary lives in the same folder, so the rename stays on one file system; O_EXCL refuses
  // an existing entry rather than reusing it.
  std::string tmp = temporary_beside(name, "tmp").filename().string();
  Fd out(
      ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return errno_text(errno) + ": " + shown.string();
  bool ok =
      write_all(out.get(), content) && ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
  // errno is captured before close can change it; fsync runs before the rename so the new contents
  // are on disk before the name points at them.
  int err = errno;
  ::close(out.release());
  if (ok && ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) == 0) return std::nullopt;
  // A failed rename reports its own errno; on every failure the temporary is removed.
  if (ok) err = errno;
  ::unlinkat(dir.get(), tmp.c_str(), 0);
  return errno_text(err) + ": " + shown.string();
}

std::optional<std::string> BeneathRoot::make_dirs(const fs::path& relative) const {
  std::vector<std::string> parts = plain_parts(relative);
  if (parts.empty()) return "Not a folder below " + path_.string() + ": " + relative.string();
  Fd current(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  fs::path done = path_;
  for (const auto& part : parts) {
    done /= part;
    // An existing entry is accepted here, but reopening it with O_NOFOLLOW and checking that it is
    // a folder turns a link or a file at any level into "Not a folder".
    if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
      return errno_text(errno) + ": " + done.string();
    Fd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode))
      return "Not a folder: " + done.string();
    current.reset(next.release());
  }
  return std::nullopt;
}

bool BeneathRoot::exists(const fs::path& relative) const {
  std::string name;
  Fd dir(open_parent(relative, &name));
  struct stat st;
  // Because a link is not followed, a link whose target is missing still counts as existing; a
  // parent that cannot be opened gives false.
  return dir.get() >= 0 && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

MoveOutcome BeneathRoot::rename_between(int from_dir, const std::string& from, int to_dir,
                                        const std::string& to, const fs::path& shown_from,
                                        const fs::path& shown_to) const {
  if (rename_at_no_replace(from_dir, from.c_str(), to_dir, to.c_str()) == 0)
    return {MoveStatus::moved, ""};
  int err = errno;
  // ENOTEMPTY is what renaming onto a non-empty folder reports, so it counts as an existing
  // target.
  if (err == EEXIST || err == ENOTEMPTY)
    return {MoveStatus::target_exists, "Destination exists: " + shown_to.string()};
  if (err != EXDEV) return {MoveStatus::failed, errno_text(err) + ": " + shown_from.string()};
  // Across file systems the copy works on paths; these go through the open folders, so only
  // the two names are looked up.
  return ::ostrel::move_no_replace(fd_path(from_dir, from), fd_path(to_dir, to));
}

MoveOutcome BeneathRoot::move_no_replace(const fs::path& relative, const BeneathRoot& target_root,
                                         const fs::path& target) const {
  std::string from, to;
  Fd from_dir(open_parent(relative, &from));
  if (from_dir.get() < 0)
    return {MoveStatus::failed, errno_text(errno) + ": " + (path_ / relative).string()};
  Fd to_dir(target_root.open_parent(target, &to));
  if (to_dir.get() < 0)
    return {MoveStatus::failed, errno_text(errno) + ": " + (target_root.path_ / target).string()};
  return rename_between(from_dir.get(), from, to_dir.get(), to, path_ / relative,
                        target_root.path_ / target);
}

PlacedOutcome BeneathRoot::move_into_free_name(const fs::path& relative,
                                               const BeneathRoot& target_root, const fs::path& dir,
                                               const std::string& name, ClashStyle style) const {
  std::string from;
  Fd from_dir(open_parent(relative, &from));
  if (from_dir.get() < 0)
    return {false, {}, errno_text(errno) + ": " + (path_ / relative).string()};
  // An empty `dir` means the target root itself, duplicated so that closing to_dir leaves the root
  // open.
  Fd to_dir(dir.empty() ? ::fcntl(target_root.fd_, F_DUPFD_CLOEXEC, 0)
                        : target_root.open_at(dir, O_PATH | O_DIRECTORY));
  fs::path shown_dir = target_root.path_ / dir;
  if (to_dir.get() < 0) return {false, {}, errno_text(errno) + ": " + shown_dir.string()};
  // The stamp is made once so that every candidate shares it and only the attempt number varies. A
  // taken name moves on to the next candidate, any other failure stops the loop, and it gives up
  // after 10,000 attempts.
  std::string stamp = clash_stamp(style);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string candidate = clash_candidate(name, style, attempt, stamp);
    auto r = rename_between(from_dir.get(), from, to_dir.get(), candidate, path_ / relative,
                            shown_dir / candidate);
    if (r.status == MoveStatus::moved) return {true, shown_dir / candidate, ""};
    if (r.status == MoveStatus::failed) return {false, {}, r.error};
  }
  return {false, {}, "No free name for " + name + " in " + shown_dir.string()};
}

}  // namespace ostrel
