/*
 * Reads small facts about a repository folder from files in it: a one-line description, a homepage
 * address, a count of test files and whether an editor task runs when the folder opens. The
 * description tries README.md, then package.json, then CLAUDE.md; each reader gives nothing so
 * that the next is tried, and all are cut to the same character length. An unreadable or missing
 * file gives the empty or false answer. Test files are counted during one bounded folder walk,
 * matching each relative path by name patterns or by a test folder above a source file.
 */
#include "watcher/project_detector/readings.h"

#include <limits>
#include <string_view>
#include <system_error>

#include "core/glob.h"
#include "core/log.h"
#include "core/utf8_text.h"
#include "watcher/project_detector/detector_io.h"
#include "watcher/project_detector/readme_words.h"

namespace ostrel {

namespace fs = std::filesystem;
using detector::read_utf8;

namespace {

// Counted in characters, not bytes: "Café " followed by 100 x's keeps "Café " and 75 x's, which is
// 80 characters in 81 bytes.
constexpr std::size_t kDescriptionLength = 80;
// A README's description comes from its first lines; a longer README is read only this far.
constexpr std::size_t kReadmeLimit = 64 * 1024;

// With no newline, find gives npos and substr keeps all of text.
std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

// Nothing when README.md cannot be read or has no line with words.
std::optional<std::string> from_readme(const fs::path& repo) {
  auto text = read_utf8(repo / "README.md", kReadmeLimit);
  if (!text) return std::nullopt;
  // An empty first line gives an empty string, not nothing, so the chain stops here with "" and
  // package.json is never consulted.
  auto words = readme_description(*text);
  if (!words) return std::nullopt;
  return utf8_prefix(*words, kDescriptionLength);
}

// Nothing when package.json is unreadable or not an object, or when its description is missing,
// not a string or empty; an empty description therefore falls through to CLAUDE.md.
std::optional<std::string> from_package(const fs::path& repo) {
  auto json = detector::read_json(repo / "package.json", detector::kLargeFileLimit);
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("description");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  auto desc = it->get<std::string>();
  if (desc.empty()) return std::nullopt;
  return utf8_prefix(desc, kDescriptionLength);
}

// Advances i past the word only on a match, so a failed match leaves i where the caller can give
// up on this heading.
bool match_word_ci(std::string_view text, std::size_t& i, std::string_view word) {
  if (!starts_with_ci(text.substr(i), word)) return false;
  i += word.size();
  return true;
}

// The bold text after a "## Project Purpose" heading.
std::optional<std::string> purpose_text(std::string_view text) {
  // Each "##" is a candidate, also the second pair inside "###", because the search resumes at at
  // + 1 rather than past the heading.
  for (std::size_t at = text.find("##"); at != std::string_view::npos;
       at = text.find("##", at + 1)) {
    std::size_t i = at + 2;
    while (i < text.size() && is_space_char(text[i])) ++i;
    if (!match_word_ci(text, i, "project")) continue;
    std::size_t gap = i;
    while (i < text.size() && is_space_char(text[i])) ++i;
    // At least one space must separate the words: in "## ProjectPurpose" i still equals gap, so
    // the heading is rejected.
    if (i == gap || !match_word_ci(text, i, "purpose")) continue;
    std::size_t ws = i;
    while (i < text.size() && is_space_char(text[i])) ++i;
    // The bold text must start a later line, since the last whitespace skipped has to be a
    // newline: "##  project   PURPOSE \n\n**Acme** does things" gives "Acme", but bold text on the
    // heading line itself is passed over.
    if (i == ws || text[i - 1] != '\n' || text.substr(i, 2) != "**") continue;
    std::size_t start = i + 2;
    std::size_t end = text.find('*', start);
    // The first '*' after the opening marks must begin the closing "**"; an empty "****" or a lone
    // '*' inside the text rejects this heading, and the search goes on.
    if (end == std::string_view::npos || end == start || text.substr(end, 2) != "**") continue;
    return utf8_prefix(trim_view(text.substr(start, end - start)), kDescriptionLength);
  }
  return std::nullopt;
}

// Gives an empty string, not nothing, when the file can be read but has only headings, comment
// lines and blank lines.
std::optional<std::string> from_claude_md(const fs::path& repo) {
  auto text = read_utf8(repo / "CLAUDE.md", detector::kSmallFileLimit);
  if (!text) return std::nullopt;
  if (auto purpose = purpose_text(*text)) return purpose;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto line = trim_view(first_line(rest));
    // "# Head\n<!-- c -->\n\nBody" skips the heading, the comment line and the blank line, and
    // gives "Body".
    if (!line.empty() && line.front() != '#' && line.substr(0, 4) != "<!--") {
      return utf8_prefix(line, kDescriptionLength);
    }
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::string();
}

}  // namespace

// A README wins even when it yields "", because from_readme then returns a value and the later
// sources are not tried.
std::string get_project_description(const fs::path& repo) {
  if (auto d = from_readme(repo)) return *d;
  if (auto d = from_package(repo)) return *d;
  if (auto d = from_claude_md(repo)) return *d;
  return "";
}

std::string get_homepage_url(const fs::path& repo) {
  auto text = read_utf8(repo / "CLAUDE.md", detector::kSmallFileLimit);
  if (!text) return "";
  std::string_view t = *text;
  constexpr std::string_view label = "**Homepage:**";
  // Each occurrence of the label is tried in turn; one followed by anything but an http or https
  // address, such as "none yet", is skipped in favour of a later one.
  for (auto at = t.find(label); at != std::string_view::npos; at = t.find(label, at + 1)) {
    std::size_t i = at + label.size();
    while (i < t.size() && is_space_char(t[i])) ++i;
    auto rest = t.substr(i);
    if (rest.substr(0, 7) != "http://" && rest.substr(0, 8) != "https://") continue;
    std::size_t end = 0;
    while (end < rest.size() && !is_space_char(rest[end])) ++end;
    return std::string(rest.substr(0, end));
  }
  return "";
}

namespace {

// Names that mark a test file wherever it lies.
constexpr std::string_view kTestNames[] = {"*.test.*",  "*.spec.*",  "test_*.py",  "*_test.py",
                                           "*_test.go", "*_test.cc", "*_test.cpp", "*_test.rs"};
// Source files below one of these folders, at any depth, are tests; this covers the test trees
// of Maven and Gradle layouts (src/test/java, src/test/kotlin) too.
constexpr std::string_view kTestFolders[] = {"tests", "test", "__tests__", "spec"};
constexpr std::string_view kTestSourceExtensions[] = {
    ".py", ".ts", ".js", ".tsx", ".jsx", ".rs", ".go", ".java", ".kt", ".rb", ".cpp", ".cc", ".c"};

template <typename List>
bool contains(const List& list, std::string_view value) {
  for (std::string_view item : list) {
    if (item == value) return true;
  }
  return false;
}

// Name patterns are checked first and need no test folder; the folder rule needs a listed
// extension and a folder component equal to a test folder name, so "testing/a.go" and
// "include/tests/helpers.h" do not count.
bool is_test_file(const fs::path& relative) {
  const std::string name = relative.filename().string();
  for (auto pattern : kTestNames) {
    if (glob_match(pattern, name)) return true;
  }
  if (!contains(kTestSourceExtensions, relative.extension().string())) return false;
  for (const auto& folder : relative.parent_path()) {
    if (contains(kTestFolders, folder.string())) return true;
  }
  return false;
}

}  // namespace

// Depth is unbounded, so only max_entries can stop the walk; the callback returns true and never
// ends it early.
int count_test_files(const fs::path& repo, std::size_t max_entries) {
  int count = 0;
  const bool finished = detector::walk_files(repo, {std::numeric_limits<int>::max(), max_entries},
                                             [&](const fs::path& relative) {
                                               if (is_test_file(relative)) ++count;
                                               return true;
                                             });
  // A stopped walk is only logged, and the partial count is returned like a complete one.
  if (!finished) {
    log_message(LogLevel::debug, "Test count of " + repo.string() + " stopped after " +
                                     std::to_string(max_entries) +
                                     " entries: " + std::to_string(count) + " test files so far");
  }
  return count;
}

bool has_auto_run_tasks(const fs::path& repo) {
  auto text = read_utf8(repo / ".vscode" / "tasks.json", detector::kSmallFileLimit);
  if (!text) return false;
  // The editor writes this file with comments and trailing commas.
  auto json = parse_json(detector::strip_json_comments(*text));
  if (!json || !json->is_object()) return false;
  auto tasks = json->find("tasks");
  if (tasks == json->end() || !tasks->is_array()) return false;
  // A task counts when runOn is "folderOpen" inside its runOptions object or directly on the task;
  // entries that are not objects are skipped.
  for (const auto& task : *tasks) {
    if (!task.is_object()) continue;
    auto opts = task.find("runOptions");
    if (opts != task.end() && opts->is_object() &&
        json_string(*opts, "runOn", "") == "folderOpen") {
      return true;
    }
    if (json_string(task, "runOn", "") == "folderOpen") return true;
  }
  return false;
}

}  // namespace ostrel
