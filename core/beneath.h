#pragma once
// Acting on what was checked. A path checked in canonical form and then used by name is looked up
// again when acted on: swapping a folder on the way for a symbolic link in between carries the
// act outside (reads, saves and moves of files elsewhere). A BeneathRoot opens the place a path
// was checked against once; every access below it resolves without following a link and never
// leaves it, so a swap makes the act fail instead.
//
// Linux resolves with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). Where the kernel lacks it
// or a container's filter refuses it (ENOSYS, EPERM), each component is opened in turn with
// O_NOFOLLOW, which gives the same guarantee with more calls.
//
// Relative paths below the root must be plain: not empty, not absolute, without "." or "..".
// Errors come back as texts (or -1 and errno for open_at); nothing here throws.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_io.h"

namespace ostrel {

namespace fs = std::filesystem;

class BeneathRoot {
 public:
  // How paths below the root are resolved: the kernel's own way when it has one, or the walk.
  enum class Resolution { automatic, walk };

  // Opens `root`, an absolute path in canonical form (so no link on it is followed either).
  static std::optional<BeneathRoot> open(const fs::path& root, std::string* error,
                                         Resolution resolution = Resolution::automatic);
  // The root and `path` below it in canonical form: the root opened and the path relative to it.
  static std::optional<std::pair<BeneathRoot, fs::path>> open_for(const fs::path& root,
                                                                  const fs::path& path,
                                                                  std::string* error);

  BeneathRoot(BeneathRoot&& other) noexcept;
  BeneathRoot& operator=(BeneathRoot&& other) noexcept;
  BeneathRoot(const BeneathRoot&) = delete;
  BeneathRoot& operator=(const BeneathRoot&) = delete;
  ~BeneathRoot();

  const fs::path& path() const { return path_; }

  // Opens `relative` with `flags` (O_NOFOLLOW and O_CLOEXEC added): a descriptor, or -1 and errno
  // (ELOOP or ENOTDIR where a link stands on the way or at the end, EXDEV for "..").
  int open_at(const fs::path& relative, int flags, mode_t mode = 0) const;

  // A regular file read up to max_bytes, as read_text_file reads one.
  TextRead read_text(const fs::path& relative,
                     std::size_t max_bytes = static_cast<std::size_t>(-1)) const;
  // Replaces a file atomically through a temporary beside it, keeping its mode.
  std::optional<std::string> write_atomic(const fs::path& relative, std::string_view content) const;
  // Creates the folders of `relative` that are missing; a link on the way is an error.
  std::optional<std::string> make_dirs(const fs::path& relative) const;
  // An entry (a link counts as one) exists there.
  bool exists(const fs::path& relative) const;

  // Moves `relative` to `target` below `target_root` (this root or another), never replacing.
  MoveOutcome move_no_replace(const fs::path& relative, const BeneathRoot& target_root,
                              const fs::path& target) const;
  // Moves `relative` into the folder `dir` below `target_root` under `name`, varied while taken.
  PlacedOutcome move_into_free_name(const fs::path& relative, const BeneathRoot& target_root,
                                    const fs::path& dir, const std::string& name,
                                    ClashStyle style) const;

 private:
  BeneathRoot(int fd, fs::path path, Resolution resolution)
      : fd_(fd), path_(std::move(path)), resolution_(resolution) {}
  // The folder that holds `relative`, opened as a path descriptor, and the entry's name in it.
  int open_parent(const fs::path& relative, std::string* name) const;
  MoveOutcome rename_between(int from_dir, const std::string& from, int to_dir,
                             const std::string& to, const fs::path& shown_from,
                             const fs::path& shown_to) const;

  int fd_ = -1;
  fs::path path_;
  Resolution resolution_ = Resolution::automatic;
};

}  // namespace ostrel
