#pragma once
// Reading, replacing and creating files without surprises: regular files only, never blocking on
// a FIFO, replacing atomically, never overwriting on create.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

namespace fs = std::filesystem;

struct TextRead {
  std::string content;
  bool missing = false;    // no such file
  bool truncated = false;  // stopped at max_bytes
  std::string error;       // empty on success
  bool ok() const { return error.empty() && !missing; }
};

// Reads a regular file (following links) up to max_bytes. FIFOs, sockets, devices and folders
// give an error without being opened for reading.
TextRead read_text_file(const fs::path& path,
                        std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Reads an open descriptor the same way (regular files only; the descriptor should have been
// opened with O_NONBLOCK) and closes it; `path` names it in error texts.
TextRead read_text_from(int fd, const fs::path& path, std::size_t max_bytes);

// Which version of a file is there: its identity, size and modification time. A file that cannot
// be examined gives `exists` false.
struct FileVersion {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileVersion&) const = default;
};
FileVersion file_version(const fs::path& path);

enum class FileSecrecy { keep_mode, owner_only };

// Writes a temporary file beside `path`, flushes it and renames it over `path`. An existing
// file's mode is kept; owner_only always ends at 0600. Returns an error text, or nullopt.
std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view content,
                                             FileSecrecy secrecy = FileSecrecy::keep_mode);

enum class CreateStatus { created, exists, failed };
struct CreateOutcome {
  CreateStatus status;
  std::string error;
};
// Creates a new file with O_EXCL and writes content; a failed write removes the file again.
CreateOutcome create_file_exclusive(const fs::path& path, std::string_view content);

enum class MoveStatus { moved, target_exists, failed };
struct MoveOutcome {
  MoveStatus status;
  std::string error;
};
// Moves a file or folder to dst, never replacing an existing entry (also across file systems,
// where it copies to a hidden name beside dst, renames into place and removes the source).
MoveOutcome move_no_replace(const fs::path& src, const fs::path& dst);

// How a taken name is varied.
enum class ClashStyle {
  counter,      // stem-2.ext, stem-3.ext, ...
  timestamp,    // stem-YYYYmmdd-HHMMSS.ext, then stem-YYYYmmdd-HHMMSS-2.ext, ...
  time_of_day,  // stem-HHMMSS.ext, then stem-HHMMSS-2.ext, ...
};
// The name to try at `attempt` (0 is the name itself); the suffix goes between stem and extension.
// `stamp` is used by the timestamp styles (taken once per operation).
std::string clash_candidate(const std::string& name, ClashStyle style, int attempt,
                            const std::string& stamp);
// The stamp a style needs, taken from the local clock now ("" for counter).
std::string clash_stamp(ClashStyle style);

struct PlacedOutcome {
  bool ok = false;
  fs::path path;  // where the entry ended up
  std::string error;
};
// Moves src into dir under name, varying the name while it is taken.
PlacedOutcome move_into_free_name(const fs::path& src, const fs::path& dir, const std::string& name,
                                  ClashStyle style);
// Creates a new file in dir under name, varying the name while it is taken.
PlacedOutcome create_file_free_name(const fs::path& dir, const std::string& name,
                                    std::string_view content, ClashStyle style);
// Creates a new folder in dir under name, varying the name while it is taken.
PlacedOutcome create_dir_free_name(const fs::path& dir, const std::string& name, ClashStyle style);

// A hidden name beside `target` for work in progress: ".<name>.<purpose>-<12 hex digits>".
fs::path temporary_beside(const fs::path& target, std::string_view purpose);
// A name that temporary_beside makes (for the purposes this module uses: tmp, moving, building).
bool is_temporary_name(std::string_view name);
// Removes the temporaries that interrupted writes left in `dir` (and `depth` levels of folders
// below it, not following links), when untouched for `min_age`: a younger one may still be in
// use by another process. Returns how many were removed.
int remove_stale_temporaries(const fs::path& dir, int depth, std::chrono::seconds min_age);

// A new folder in dir under name (varied while taken) that appears whole: it is filled under a
// hidden temporary name and renamed into place, so a kill leaves no half-written folder behind.
// `fill` writes the contents for the folder's final name (it may be called again with the next
// name when the first is taken meanwhile, and must then replace what it wrote); an error text
// from it removes the folder.
using FolderFill =
    std::function<std::optional<std::string>(const fs::path& folder, const std::string& name)>;
PlacedOutcome build_folder_free_name(const fs::path& dir, const std::string& name, ClashStyle style,
                                     const FolderFill& fill);

// True when `path` is a symbolic link, a regular file, a folder... without following links.
bool entry_exists(const fs::path& path);

}  // namespace ostrel
