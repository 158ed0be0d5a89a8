/*
 * Provides file operations that avoid leaving partial results or replacing what exists: atomic
 * writes through a hidden temporary file renamed over the target, exclusive creation, moves that
 * refuse to overwrite and fall back to copy then remove across file systems, and placement under
 * the first free name built from a clash style. Temporary names come from temporary_beside and are
 * recognised by is_temporary_name, so remove_stale_temporaries can clear those left behind; the
 * two rely on the same suffix length and purpose list. Each name search takes its stamp once, then
 * tries candidates until one is free, another error occurs, or 10000 attempts are used. Reading is
 * capped by a byte limit and tells missing files apart from other errors.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "core/system_calls.h"
#include "core/time_text.h"

namespace ostrel {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

// Shared by random_suffix and is_temporary_name; changing it makes existing temporaries
// unrecognised.
constexpr std::size_t kSuffixLength = 12;
// Every purpose this file passes to temporary_beside; a purpose missing here would never be
// cleaned up.
constexpr std::string_view kTemporaryPurposes[] = {"tmp", "moving", "building"};

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  auto v = rng();
  // Twelve hex digits take the low 48 bits of one 64-bit draw, lowest digit first.
  for (std::size_t i = 0; i < kSuffixLength; ++i) s += hex[(v >> (i * 4)) & 15];
  return s;
}

// write may write less than asked, so the loop continues from the offset; an interrupted call is
// retried and any other error returns false with errno set.
bool write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

// rename that refuses to replace; falls back to link+unlink where the system cannot refuse.
int rename_keeping_target(const char* src, const char* dst) {
  // A failure with EINVAL or ENOSYS is taken to mean the refusal itself is unavailable; any other
  // error is final.
  if (rename_no_replace(src, dst) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;
  if (::lstat(src, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    // Folders cannot be hard-linked; check then rename (small window, best we can do here).
    if (::lstat(dst, &st) == 0) {
      errno = EEXIST;
      return -1;
    }
    return ::rename(src, dst);
  }
  // link fails with EEXIST when dst exists, so the refusal stays atomic; the source name is then
  // removed and the result of that is not checked.
  if (::link(src, dst) != 0) return -1;
  ::unlink(src);
  return 0;
}

// A moved entry keeps its modification time and mode, as a rename would.
void copy_times_and_mode(const fs::path& src, const fs::path& dst) {
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return;
  // chmod would follow a link to its target, so links keep their own mode; utimensat with
  // AT_SYMLINK_NOFOLLOW sets the times of the link itself.
  if (!S_ISLNK(st.st_mode)) ::chmod(dst.c_str(), st.st_mode & 07777);
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::error_code copy_tree(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  // symlink_status is used so links are copied as links and never followed.
  auto st = fs::symlink_status(src, ec);
  if (ec) return ec;
  if (fs::is_symlink(st)) {
    fs::copy_symlink(src, dst, ec);
    if (!ec) copy_times_and_mode(src, dst);
  } else if (fs::is_directory(st)) {
    fs::create_directory(dst, ec);
    if (ec) return ec;
    for (fs::directory_iterator it(src, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      // Recursion stops at the first error, leaving a partial copy for the caller to remove.
      ec = copy_tree(it->path(), dst / it->path().filename());
      if (ec) return ec;
    }
    // Times are set after the children are copied, since adding entries changes a folder's
    // modification time.
    if (!ec) copy_times_and_mode(src, dst);
  } else if (!fs::is_regular_file(st)) {
    // FIFOs, sockets and devices are not copied as if they were files.
    return std::make_error_code(std::errc::not_supported);
  } else {
    fs::copy_file(src, dst, fs::copy_options::none, ec);
    if (!ec) {
      // The copy is flushed to disk before the caller goes on to remove the source.
      int fd = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
      }
      copy_times_and_mode(src, dst);
    }
  }
  return ec;
}

}  // namespace

fs::path temporary_beside(const fs::path& target, std::string_view purpose) {
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::string(purpose) + "-" + random_suffix());
}

bool is_temporary_name(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return false;
  // Example: ".notes.md.tmp-a1b2c3d4e5f6" passes, with twelve lower-case hex digits after the last
  // dash, and ".notes.md.tmp" ends with ".tmp" with at least a dot and one character before it.
  std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || name.size() - dash - 1 != kSuffixLength) return false;
  for (char c : name.substr(dash + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c)))
      return false;
  }
  std::string_view before = name.substr(0, dash);
  for (std::string_view purpose : kTemporaryPurposes) {
    std::string ending = "." + std::string(purpose);
    if (before.size() > ending.size() + 1 && before.ends_with(ending)) return true;
  }
  return false;
}

int remove_stale_temporaries(const fs::path& dir, int depth, std::chrono::seconds min_age) {
  int removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // An iteration error stops the walk, and the count so far is returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // symlink_status keeps a link to a folder from being descended into.
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (is_temporary_name(name)) {
      auto modified = fs::last_write_time(it->path(), ec);
      // Entries newer than min_age may belong to an operation still running, so they are kept; an
      // unreadable time keeps them too.
      if (ec || now - modified < min_age) {
        ec.clear();
        continue;
      }
      std::error_code remove_ec;
      // A matching folder is removed whole and counts as one.
      if (fs::remove_all(it->path(), remove_ec) > 0 && !remove_ec) ++removed;
    } else if (depth > 0 && fs::is_directory(status)) {
      // depth limits how many folder levels below dir are searched; 0 looks at dir only.
      removed += remove_stale_temporaries(it->path(), depth - 1, min_age);
    }
  }
  return removed;
}

bool entry_exists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

FileVersion file_version(const fs::path& path) {
  struct stat st {};
  // stat follows links, so the version is that of the file a link points to; failure gives a
  // value-initialised FileVersion.
  if (::stat(path.c_str(), &st) != 0) return {};
  // A file renamed over this one changes device or inode; a rewrite usually changes size or
  // modification time.
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), modification_time_ns(st)};
}

TextRead read_text_file(const fs::path& path, std::size_t max_bytes) {
  TextRead r;
  // O_NONBLOCK keeps the open from waiting on a FIFO, which read_text_from then rejects as not a
  // regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR, a file standing where a folder is expected, is also reported as missing.
    if (errno == ENOENT || errno == ENOTDIR) {
      r.missing = true;
      r.error = "No such file or directory: " + path.string();
    } else {
      r.error = errno_text(errno) + ": " + path.string();
    }
    return r;
  }
  return read_text_from(fd, path, max_bytes);
}

TextRead read_text_from(int fd, const fs::path& path, std::size_t max_bytes) {
  TextRead r;
  struct stat st;
  // fd is closed on every return path, so the caller must not close it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.error = "Not a regular file: " + path.string();
    ::close(fd);
    return r;
  }
  // Reading stops at the size the file had when opened, which saves the read that only finds the
  // end; a size of 0 may be a file whose size the system does not know, so that one is read out.
  const std::size_t known = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (known > 0) r.content.reserve(std::min(known, max_bytes));
  char buf[65536];
  while (r.content.size() < max_bytes && (known == 0 || r.content.size() < known)) {
    size_t want = std::min(sizeof buf, max_bytes - r.content.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = errno_text(errno) + ": " + path.string();
      break;
    }
    if (n == 0) break;
    r.content.append(buf, static_cast<size_t>(n));
  }
  // Reaching max_bytes counts as truncation only if more data follows: a 200-byte file with a
  // limit of 100 stops at 100, differs from its known size, and the one-byte read finds more; a
  // 100-byte file with the same limit matches its size and needs no extra read.
  if (r.error.empty() && r.content.size() >= max_bytes && r.content.size() != known) {
    char extra;
    if (::read(fd, &extra, 1) == 1) r.truncated = true;
  }
  ::close(fd);
  return r;
}

std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view content,
                                             FileSecrecy secrecy) {
  // The temporary sits in the target's folder so the rename stays on one file system.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::path tmp = temporary_beside(dir / path.filename(), "tmp");
  mode_t mode = 0644;
  struct stat st;
  // stat follows a link, so an existing file's permission bits are kept (the test sees 0640
  // survive); a new file gets 0644, and owner_only forces 0600.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (secrecy == FileSecrecy::owner_only) mode = 0600;
  // Created as 0600 and widened only by fchmod once written, so the content never sits under a
  // wider mode before it is complete; fchmod is not reduced by the umask.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno) + ": " + tmp.string();
  bool ok = write_all(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // errno is saved before close, which may change it.
  int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // When writing succeeded the failure came from rename, so its errno replaces the saved one.
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    return errno_text(err) + ": " + path.string();
  }
  return std::nullopt;
}

CreateOutcome create_file_exclusive(const fs::path& path, std::string_view content) {
  // O_EXCL makes the existence check and the creation one step; the 0644 mode is reduced by the
  // umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return {CreateStatus::exists, "File exists: " + path.string()};
    return {CreateStatus::failed, errno_text(errno) + ": " + path.string()};
  }
  bool ok = write_all(fd, content);
  int err = errno;
  ::close(fd);
  // A partly written file is removed so a later attempt can create the name again.
  if (!ok) {
    ::unlink(path.c_str());
    return {CreateStatus::failed, errno_text(err) + ": " + path.string()};
  }
  return {CreateStatus::created, ""};
}

MoveOutcome move_no_replace(const fs::path& src, const fs::path& dst) {
  if (rename_keeping_target(src.c_str(), dst.c_str()) == 0) return {MoveStatus::moved, ""};
  int err = errno;
  // ENOTEMPTY is what rename gives for a non-empty folder in the way.
  if (err == EEXIST || err == ENOTEMPTY) {
    return {MoveStatus::target_exists, "Destination exists: " + dst.string()};
  }
  if (err != EXDEV) return {MoveStatus::failed, errno_text(err) + ": " + src.string()};

  // Across file systems: copy beside the target, then rename into place, then remove the source.
  if (entry_exists(dst)) return {MoveStatus::target_exists, "Destination exists: " + dst.string()};
  // The copy goes beside dst, on its file system, so the final rename into place is atomic and
  // refuses to replace; the existence check above only answers early.
  fs::path tmp = temporary_beside(dst, "moving");
  std::error_code ec = copy_tree(src, tmp);
  if (ec) {
    fs::remove_all(tmp, ec);
    return {MoveStatus::failed, "Copy failed: " + src.string()};
  }
  if (rename_keeping_target(tmp.c_str(), dst.c_str()) != 0) {
    int e = errno;
    fs::remove_all(tmp, ec);
    if (e == EEXIST || e == ENOTEMPTY)
      return {MoveStatus::target_exists, "Destination exists: " + dst.string()};
    return {MoveStatus::failed, errno_text(e) + ": " + dst.string()};
  }
  // The source is removed only after the copy is in place under its final name.
  fs::remove_all(src, ec);
  if (ec) {
    // Never leave two copies: undo the copy when the source stays.
    std::error_code ec2;
    fs::remove_all(dst, ec2);
    return {MoveStatus::failed, "Could not remove source: " + src.string() + ": " + ec.message()};
  }
  return {MoveStatus::moved, ""};
}

// A counter needs no stamp; the other styles take the local time.
std::string clash_stamp(ClashStyle style) {
  switch (style) {
    case ClashStyle::counter:
      return "";
    case ClashStyle::timestamp:
      return local_clash_stamp();
    case ClashStyle::time_of_day:
      return local_time_of_day_stamp();
  }
  return "";
}

std::string clash_candidate(const std::string& name, ClashStyle style, int attempt,
                            const std::string& stamp) {
  // Examples: task.md becomes task-2.md, then task-3.md with a counter, and task-STAMP.md, then
  // task-STAMP-2.md with a stamp; stem and extension split at the last dot, so archive.tar.gz
  // gives archive.tar-2.gz, and .profile has no extension.
  if (attempt <= 0) return name;
  fs::path p(name);
  std::string stem = p.stem().string();
  std::string ext = p.extension().string();
  std::string suffix;
  if (style == ClashStyle::counter) {
    suffix = "-" + std::to_string(attempt + 1);
  } else {
    suffix = "-" + stamp;
    if (attempt >= 2) suffix += "-" + std::to_string(attempt);
  }
  return stem + suffix + ext;
}

namespace {
constexpr int kMaxAttempts = 10000;
}

PlacedOutcome move_into_free_name(const fs::path& src, const fs::path& dir, const std::string& name,
                                  ClashStyle style) {
  // The stamp is taken once so every candidate of this call uses the same time.
  std::string stamp = clash_stamp(style);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    fs::path dst = dir / clash_candidate(name, style, attempt, stamp);
    auto r = move_no_replace(src, dst);
    // target_exists moves on to the next name; any other failure ends the search.
    if (r.status == MoveStatus::moved) return {true, dst, ""};
    if (r.status == MoveStatus::failed) return {false, {}, r.error};
  }
  return {false, {}, "No free name for " + name + " in " + dir.string()};
}

PlacedOutcome create_file_free_name(const fs::path& dir, const std::string& name,
                                    std::string_view content, ClashStyle style) {
  std::string stamp = clash_stamp(style);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    fs::path dst = dir / clash_candidate(name, style, attempt, stamp);
    auto r = create_file_exclusive(dst, content);
    if (r.status == CreateStatus::created) return {true, dst, ""};
    if (r.status == CreateStatus::failed) return {false, {}, r.error};
  }
  return {false, {}, "No free name for " + name + " in " + dir.string()};
}

namespace {
// Folders take the suffix at the end, whatever dots the name holds.
std::string folder_candidate(const std::string& name, ClashStyle style, int attempt,
                             const std::string& stamp) {
  if (attempt == 0) return name;
  if (style == ClashStyle::counter) return name + "-" + std::to_string(attempt + 1);
  return name + "-" + stamp + (attempt >= 2 ? "-" + std::to_string(attempt) : "");
}
}  // namespace

PlacedOutcome create_dir_free_name(const fs::path& dir, const std::string& name, ClashStyle style) {
  std::string stamp = clash_stamp(style);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    fs::path dst = dir / folder_candidate(name, style, attempt, stamp);
    // EEXIST means the name is taken, so the next candidate is tried; the 0755 mode is reduced by
    // the umask.
    if (::mkdir(dst.c_str(), 0755) == 0) return {true, dst, ""};
    if (errno != EEXIST) return {false, {}, errno_text(errno) + ": " + dst.string()};
  }
  return {false, {}, "No free name for " + name + " in " + dir.string()};
}

PlacedOutcome build_folder_free_name(const fs::path& dir, const std::string& name, ClashStyle style,
                                     const FolderFill& fill) {
  // The folder is filled under a hidden temporary name and only then renamed, so the final name
  // never shows a half-built folder.
  fs::path building = temporary_beside(dir / name, "building");
  if (::mkdir(building.c_str(), 0755) != 0)
    return {false, {}, errno_text(errno) + ": " + building.string()};
  std::error_code ec;
  auto give_up = [&](const std::string& error) {
    fs::remove_all(building, ec);
    return PlacedOutcome{false, {}, error};
  };
  std::string stamp = clash_stamp(style);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string candidate = folder_candidate(name, style, attempt, stamp);
    fs::path dst = dir / candidate;
    // Taken names are skipped before fill runs, so no fill is spent on a name already in use.
    if (entry_exists(dst)) continue;
    // fill gets the name the folder will appear under; if the rename then loses a race, fill runs
    // again on the same, already filled folder with the next name, so it must cope with that.
    if (auto error = fill(building, candidate)) return give_up(*error);
    if (rename_no_replace(building.c_str(), dst.c_str()) == 0) return {true, dst, ""};
    // Other errors end the search and remove the temporary folder; here rename_no_replace is used
    // without the link fallback.
    if (errno != EEXIST && errno != ENOTEMPTY)
      return give_up(errno_text(errno) + ": " + dst.string());
  }
  return give_up("No free name for " + name + " in " + dir.string());
}

}  // namespace ostrel
