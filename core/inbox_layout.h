#pragma once
// The task files of a repository's `.in` folder: where a task lies and what that says about it, the
// organisation modes, listing, counting and reorganising. Stateless: the two inbox settings come in
// as parameters. The text inside a task file is core/task_text.h.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/task_text.h"

namespace ostrel {

namespace fs = std::filesystem;

// The nine known subfolders of `.in`.
const std::vector<std::string>& known_inbox_subfolders();
bool is_known_inbox_subfolder(std::string_view name);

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

// The inbox settings of the watcher's configuration.
struct InboxSettings {
  std::string organisation = "readiness";  // "flat", "readiness", "roadmap"; others act as "flat"
  std::vector<std::string> excluded_patterns = {".*", "README.md"};  // shell-style globs on names
};

// Excluded when the name matches a pattern, or when it is a folder without a README.md file.
bool is_excluded_inbox_item(const fs::path& entry, const std::vector<std::string>& patterns);

// Where a task of that readiness and roadmap belongs under `in_dir` in `mode`.
fs::path target_folder_for_task(const fs::path& in_dir, const std::string& readiness,
                                const std::string& roadmap, const std::string& mode);

struct ReorganiseResult {
  int moved = 0;
  std::vector<std::string> errors;  // "<file name>: <error>"
};
// Moves the ".md" task files of `<repo>/.in` to their target folders for `mode`, then removes
// known subfolders left empty.
ReorganiseResult reorganise_inbox(const fs::path& repo, const std::string& mode);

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
std::vector<TaskEntry> scan_inbox_items(const fs::path& repo,
                                        const std::vector<std::string>& patterns);

}  // namespace ostrel
