/*
 * Keeps the dashboard's edits to the inbox filter file from leaving it unreadable. A save is
 * parsed twice, once by yaml-cpp for a syntax message and once by the filter reader, before the
 * file is replaced atomically. Adding a rule edits the text instead of rewriting the YAML, so the
 * user's comments and layout survive. The blank rule is spliced in after the `filters` block or
 * appended, and a result is kept only when its recount gives exactly one more rule than before.
 */
#include "watcher/inbox_rules/filter_file_edits.h"

#include <yaml-cpp/yaml.h>

#include <vector>

#include "core/file_io.h"
#include "core/filter_file.h"

namespace ostrel {

namespace {

// Starts with a newline so the rule follows a blank line, and is indented two spaces to join a
// block list under a column-0 `filters:` key; any placement where it does not read as one more
// item fails the recount in with_blank_rule.
constexpr std::string_view kBlankRule =
    "\n"
    "  # --- New rule (fill in and remove this comment) ---\n"
    "  - match: filename\n"
    "    pattern: \"\"\n"
    "    target: \"\"\n";

// The number of rules a text reads with, or nullopt when it cannot be used as a filter file.
std::optional<std::size_t> rule_count(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (!root || root.IsNull()) return 0;  // nothing but comments
    // A scalar or sequence root, or a `filters` value that is neither absent, null nor a list,
    // cannot hold rules; a flow list such as `[a, b]` still counts its items.
    if (!root.IsMap()) return std::nullopt;
    YAML::Node filters = root["filters"];
    if (!filters || filters.IsNull()) return 0;
    if (!filters.IsSequence()) return std::nullopt;
    return filters.size();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A final newline ends the last line instead of starting an empty one: "a\n\nb\n" gives "a", "",
// "b", and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line starting with "-" is not a new key, so list items written flush with `filters:` stay
// inside its block.
bool is_top_level_key(std::string_view line) {
  return !line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '#' && line[0] != '-';
}

bool is_blank_or_comment(std::string_view line) {
  std::size_t a = line.find_first_not_of(" \t\r");
  return a == std::string_view::npos || line[a] == '#';
}

// The blank rule placed after the last line of the `filters` block: before the next top-level key
// and the blank lines and comments that lead up to it.
std::optional<std::string> insert_into_filters(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::size_t filters = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.remove_suffix(1);
    // Only a line reading exactly "filters:" (trailing spaces or CR ignored) marks the block, so
    // `filters: [...]` gives nullopt and leaves the choice to the appended candidate.
    if (l == "filters:") {
      filters = i;
      break;
    }
  }
  if (filters == lines.size()) return std::nullopt;
  std::size_t next = filters + 1;
  while (next < lines.size() && !is_top_level_key(lines[next])) ++next;
  std::size_t at = next;
  while (at > filters + 1 && next < lines.size() && is_blank_or_comment(lines[at - 1])) --at;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == at) out += kBlankRule;
    out.append(lines[i]);
    if (i + 1 < lines.size() || text.ends_with('\n')) out += '\n';
  }
  // The block runs to the end of the file: the rule goes last, after a newline is added when the
  // text lacked one.
  if (at == lines.size()) {
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out += kBlankRule;
  }
  return out;
}

}  // namespace

const std::string_view kFilterTemplate =
    "# Inbox routing filters for /check command\n"
    "# Checked in order, first match wins\n"
    "# Deterministic matches are auto-moved without confirmation\n"
    "\n"
    "filters:\n"
    "  # ===== Filename patterns (glob-style) =====\n"
    "\n"
    "  - match: filename\n"
    "    pattern: \"example-project-*\"\n"
    "    target: example-project\n"
    "\n"
    "  # ===== Content keywords (case-insensitive) =====\n"
    "\n"
    "  - match: content\n"
    "    contains_any:\n"
    "      - \"keyword1\"\n"
    "      - \"keyword2\"\n"
    "    target: example-project\n"
    "\n"
    "  # ===== Frontmatter tags =====\n"
    "\n"
    "  - match: frontmatter\n"
    "    field: project\n"
    "    target: _from_field  # Uses the value of the field as target\n"
    "\n"
    "# Project path mappings (project_name \u2192 filesystem path)\n"
    "project_paths:\n"
    "  example-project: /path/to/project\n";

fs::path inbox_filters_path(const fs::path& home) {
  return home / ".claude" / "inbox-filters.yaml";
}

// An existing file is left untouched; when fs::exists fails it reports false, so creation is
// attempted and its own error is returned.
std::optional<std::string> ensure_filter_file(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return std::nullopt;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  // Exclusive: a file the user writes at the same moment is never replaced.
  CreateOutcome created = create_file_exclusive(path, kFilterTemplate);
  // Every create status other than failed counts as success.
  if (created.status == CreateStatus::failed) return created.error;
  return std::nullopt;
}

// yaml-cpp runs first so a syntax error gets its own message, with the ten-character "yaml-cpp: "
// prefix removed; text that parses but is not read as ok, such as empty text or a bare list, gets
// the second message.
std::optional<std::string> check_filter_text(std::string_view text) {
  try {
    YAML::Load(std::string(text));
  } catch (const std::exception& e) {
    std::string message = e.what();
    if (message.starts_with("yaml-cpp: ")) message.erase(0, 10);
    return "Invalid YAML: " + message;
  }
  FilterFileRead read = parse_filter_text(text);
  if (read.status != FilterFileStatus::ok) {
    return "Not usable as inbox filters (" + read.error +
           "): write a mapping with a 'filters' list and 'project_paths'";
  }
  return std::nullopt;
}

std::optional<std::string> save_filter_text(const fs::path& path, std::string_view text) {
  // Validation comes before any filesystem work, so a refused text creates no folder and leaves
  // the file as it was.
  if (auto error = check_filter_text(text)) return error;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  return write_file_atomic(path, text);
}

std::optional<std::string> with_blank_rule(std::string_view text) {
  std::optional<std::size_t> before = rule_count(text);
  if (!before) return std::nullopt;
  // The splice is tried first and the plain append second; the first candidate whose recount is
  // exactly one more wins.
  std::vector<std::string> candidates;
  if (auto inserted = insert_into_filters(text)) candidates.push_back(*inserted);
  std::string appended(text);
  if (!appended.empty() && !appended.ends_with('\n')) appended += '\n';
  // Any occurrence of "filters:", even inside a comment, suppresses the new key, and the recount
  // then decides. Without one, "# nothing yet\n" gains "\nfilters:" and the rule, and reads as one
  // rule.
  if (text.find("filters:") == std::string_view::npos) appended += "\nfilters:";
  appended += kBlankRule;
  candidates.push_back(std::move(appended));
  for (const std::string& c : candidates) {
    if (rule_count(c) == *before + 1) return c;
  }
  return std::nullopt;
}

std::optional<std::string> add_blank_filter(const fs::path& path) {
  if (auto error = ensure_filter_file(path)) return error;
  TextRead read = read_text_file(path);
  // A file missing after ensure_filter_file gets a fixed message; other read failures pass their
  // own text.
  if (!read.ok()) return read.missing ? "Filter file not found" : read.error;
  std::optional<std::string> text = with_blank_rule(read.content);
  if (!text) {
    return "Could not add a rule: the filters file does not parse or its 'filters' list is not "
           "a block list";
  }
  return write_file_atomic(path, *text);
}

}  // namespace ostrel
