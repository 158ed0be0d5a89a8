#pragma once
// Task files in a repository's `.in` folder: metadata lines, where a task lies and what that says
// about it, the organisation modes, listing, counting and reorganising. Stateless; the two inbox
// settings are read from the watcher's configuration file at every call unless passed in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel {

namespace fs = std::filesystem;

// Valid values, lower case.
bool is_valid_readiness(
    std::string_view value);  // unrefined auto-refined refined built checked closed
bool is_valid_roadmap(std::string_view value);  // now next later closed

// The nine known subfolders of `.in`.
const std::vector<std::string>& known_inbox_subfolders();
bool is_known_inbox_subfolder(std::string_view name);

// Raw readings of a task file; each absent when the file does not say it (or says something
// invalid, for readiness and roadmap).
struct TaskMetadata {
  std::optional<std::string> readiness;
  std::optional<std::string> roadmap;
  std::optional<std::string> refined;
  std::optional<std::string> done_when;
  std::optional<std::string> broadcast_id;
};
TaskMetadata parse_task_metadata_text(std::string_view text);
// A file that cannot be read as UTF-8 text (or is not a regular file) has no metadata.
TaskMetadata parse_task_metadata(const fs::path& file);

struct FolderMetadata {
  std::string readiness;
  std::string roadmap;
};
// Readiness and roadmap from the names of the folder holding `path` and the one above it.
FolderMetadata infer_metadata_from_folder(const fs::path& path);

struct ResolvedMetadata {
  std::string readiness;  // always set
  std::string roadmap;    // always set
  std::optional<std::string> refined;
  std::optional<std::string> done_when;
  std::optional<std::string> broadcast_id;
};
// The file's own readiness and roadmap when valid, otherwise where it lies.
ResolvedMetadata resolve_task_metadata(const fs::path& file);

// Sets "**Readiness:**" then "**Roadmap:**" in a text; absent or invalid values are skipped.
// Returns the new text (equal to the old one when nothing changed).
std::string apply_task_metadata_text(std::string_view text,
                                     const std::optional<std::string>& readiness,
                                     const std::optional<std::string>& roadmap);
// Writes the values into the file, replacing it atomically. True when the file changed; an
// unreadable file or a failed write gives false.
bool write_task_metadata(const fs::path& file, const std::optional<std::string>& readiness,
                         const std::optional<std::string>& roadmap);

// Title: the "# " line; else the first non-empty line (80 characters); else the file name without
// its extension.
std::string extract_task_title_text(std::string_view text);
std::string extract_task_title(const fs::path& file);
std::string extract_done_when(const fs::path& file);  // empty when absent

// The watcher's configuration file: ~/.varnholt-config.json.
fs::path watcher_config_path();

struct InboxSettings {
  std::string organisation = "readiness";               // "flat", "readiness", "roadmap"
  std::vector<std::string> excluded_patterns = {".*"};  // shell-style globs on names
};
// Reads both settings from one configuration file (default: watcher_config_path()). A missing or
// unreadable file gives "readiness" and ".*"; an absent key gives "readiness" or
// ".*" and "README.md".
InboxSettings read_inbox_settings();
InboxSettings read_inbox_settings(const fs::path& config_file);
std::string get_inbox_organisation();
std::vector<std::string> get_inbox_excluded_patterns();

// Excluded when the name matches a pattern, or when it is a folder without a README.md file.
bool is_excluded_inbox_item(const fs::path& entry, const std::vector<std::string>& patterns);

// Where a task of that readiness and roadmap belongs under `in_dir` in `mode`.
fs::path target_folder_for_task(const fs::path& in_dir, const std::string& readiness,
                                const std::string& roadmap, const std::string& mode);

struct ReorganiseResult {
  int moved = 0;
  std::vector<std::string> errors;  // "<file name>: <error>"
};
// Moves the ".md" task files of `<repo>/.in` to their target folders (mode: the configured one
// when absent), then removes known subfolders left empty.
ReorganiseResult reorganise_inbox(const fs::path& repo,
                                  const std::optional<std::string>& mode = std::nullopt);

struct TaskCounts {
  int total = 0;
  int refined = 0;
  int auto_refined = 0;
  int unrefined = 0;
  int later = 0;
  int now = 0;
  int next = 0;
  int built = 0;
  int checked = 0;
  int stale_built = 0;
  int closed = 0;
  // {"total", "refined", "auto_refined", ...} in the order above.
  ojson to_json() const;
};
// Counts the tasks of an `.in` folder (all zero when it does not exist).
TaskCounts count_pending_tasks(const fs::path& in_dir);
TaskCounts count_pending_tasks(const fs::path& in_dir, const std::vector<std::string>& patterns);

// Files ending in ".md" directly in `<repo>/_docs/feedback`.
int count_usability_issues(const fs::path& repo);

struct TaskEntry {
  std::string name;
  fs::path path;
  std::string subdirectory;
  std::string title;
  std::string done_when;
  bool is_dir = false;
  std::string readiness;
  std::string roadmap;
  double modified_time = 0;
  std::optional<std::string> broadcast_guid;
  // The dashboard's task entry, fields in their fixed order.
  ojson to_json() const;
};
// Every task of `<repo>/.in` and the usability issues of `<repo>/_docs/feedback`.
std::vector<TaskEntry> scan_inbox_items(const fs::path& repo);
std::vector<TaskEntry> scan_inbox_items(const fs::path& repo,
                                        const std::vector<std::string>& patterns);

}  // namespace ostrel
