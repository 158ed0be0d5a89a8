#pragma once
// The text of a task file: its title line, its "**Label:** value" metadata lines, and the text a
// new task starts with. Every reader and writer of that format is here; where a task lies in an
// inbox is core/inbox_layout.h.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

// Valid values, lower case.
bool is_valid_readiness(
    std::string_view value);  // unrefined auto-refined refined built checked closed
bool is_valid_roadmap(std::string_view value);  // now next later closed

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

// Sets "**Readiness:**" then "**Roadmap:**" in a text; absent or invalid values are skipped.
// Returns the new text (equal to the old one when nothing changed).
std::string apply_task_metadata_text(std::string_view text,
                                     const std::optional<std::string>& readiness,
                                     const std::optional<std::string>& roadmap);
// Writes the values into the file, replacing it atomically. True when the file changed; an
// unreadable file or a failed write gives false.
bool write_task_metadata(const fs::path& file, const std::optional<std::string>& readiness,
                         const std::optional<std::string>& roadmap);

// A text with its title line and "**Done when:**" line set (inserted where missing).
std::string update_task_text(std::string_view text, const std::string& title,
                             const std::string& done_when);

// A new task: title, unrefined for now, then the body and, for a task folder, its screenshot.
std::string new_task_text(const std::string& title, const std::optional<std::string>& body,
                          const std::optional<std::string>& image_name = std::nullopt);

// Title: the "# " line; else the first non-empty line (80 characters); else `fallback` (for a file
// without one: its name without the extension).
std::string extract_task_title_text(std::string_view text);
std::string extract_task_title(const fs::path& file);
std::string extract_task_title(const fs::path& file, const std::string& fallback);
std::string extract_done_when(const fs::path& file);  // empty when absent

// Split at "\n"; a trailing "\n" gives a last empty piece, so joining gives the text back.
std::vector<std::string> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace ostrel
