#include "watcher/project_detector/readings.h"

#include <set>
#include <string_view>
#include <system_error>

#include "core/glob.h"
#include "core/utf8_text.h"
#include "watcher/project_detector/detector_io.h"

namespace ostrel {

namespace fs = std::filesystem;
using detector::read_utf8;

namespace {

constexpr std::size_t kDescriptionLength = 80;
// Only the first line of a README matters; a line longer than this is cut.
constexpr std::size_t kFirstLineLimit = 64 * 1024;

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

std::optional<std::string> from_readme(const fs::path& repo) {
  auto text = read_utf8(repo / "README.md", kFirstLineLimit);
  if (!text) return std::nullopt;
  std::string_view line = trim_view(first_line(*text));
  if (!line.empty() && line.front() == '#') {
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    while (!line.empty() && is_space_char(line.front())) line.remove_prefix(1);
  }
  return utf8_prefix(line, kDescriptionLength);
}

std::optional<std::string> from_package(const fs::path& repo) {
  auto json = detector::read_json(repo / "package.json", detector::kLargeFileLimit);
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("description");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  auto desc = it->get<std::string>();
  if (desc.empty()) return std::nullopt;
  return utf8_prefix(desc, kDescriptionLength);
}

bool match_word_ci(std::string_view text, std::size_t& i, std::string_view word) {
  if (!starts_with_ci(text.substr(i), word)) return false;
  i += word.size();
  return true;
}

// The bold text after a "## Project Purpose" heading.
std::optional<std::string> purpose_text(std::string_view text) {
  for (std::size_t at = text.find("##"); at != std::string_view::npos;
       at = text.find("##", at + 1)) {
    std::size_t i = at + 2;
    while (i < text.size() && is_space_char(text[i])) ++i;
    if (!match_word_ci(text, i, "project")) continue;
    std::size_t gap = i;
    while (i < text.size() && is_space_char(text[i])) ++i;
    if (i == gap || !match_word_ci(text, i, "purpose")) continue;
    std::size_t ws = i;
    while (i < text.size() && is_space_char(text[i])) ++i;
    if (i == ws || text[i - 1] != '\n' || text.substr(i, 2) != "**") continue;
    std::size_t start = i + 2;
    std::size_t end = text.find('*', start);
    if (end == std::string_view::npos || end == start || text.substr(end, 2) != "**") continue;
    return utf8_prefix(trim_view(text.substr(start, end - start)), kDescriptionLength);
  }
  return std::nullopt;
}

std::optional<std::string> from_claude_md(const fs::path& repo) {
  auto text = read_utf8(repo / "CLAUDE.md", detector::kSmallFileLimit);
  if (!text) return std::nullopt;
  if (auto purpose = purpose_text(*text)) return purpose;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto line = trim_view(first_line(rest));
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

bool is_skipped_name(const std::string& name) {
  return name == "node_modules" || name == ".git" || name == "dist" || name == "build" ||
         name == ".output" || name == ".nuxt";
}

bool has_any_extension(const fs::path& p, std::initializer_list<std::string_view> exts) {
  auto ext = p.extension().string();
  for (auto e : exts) {
    if (ext == e) return true;
  }
  return false;
}

bool is_test_name(const std::string& name) {
  return glob_match("*.test.*", name) || glob_match("*.spec.*", name);
}

// Walks one top folder without following links to folders, passing over skipped folders and
// folders it may not list.
template <typename Fn>
void walk_files(const fs::path& dir, Fn&& on_file) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    std::error_code tec;
    std::string name = entry.path().filename().string();
    if (entry.is_directory(tec) && !entry.is_symlink(tec)) {
      if (is_skipped_name(name)) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_regular_file(tec)) on_file(entry.path());
  }
}

}  // namespace

int count_test_files(const fs::path& repo) {
  std::set<fs::path> found;
  struct Top {
    const char* dir;
    std::initializer_list<std::string_view> exts;
  };
  const Top tops[] = {{"tests", {".py", ".ts", ".js"}},
                      {"test", {".py", ".ts", ".js"}},
                      {"__tests__", {".ts", ".js", ".tsx", ".jsx"}}};
  for (const auto& top : tops) {
    walk_files(repo / top.dir, [&](const fs::path& f) {
      if (has_any_extension(f, top.exts)) found.insert(f);
    });
  }
  walk_files(repo / "src", [&](const fs::path& f) {
    if (is_test_name(f.filename().string())) found.insert(f);
  });
  for (const auto& f : detector::list_dir(repo)) {
    std::string name = f.filename().string();
    if (!detector::is_file(f) || name.empty() || name.front() == '.') continue;
    if (is_test_name(name) || glob_match("test_*.py", name) || glob_match("*_test.py", name)) {
      found.insert(f);
    }
  }
  return static_cast<int>(found.size());
}

bool has_auto_run_tasks(const fs::path& repo) {
  auto text = read_utf8(repo / ".vscode" / "tasks.json", detector::kSmallFileLimit);
  if (!text) return false;
  // The editor writes this file with comments and trailing commas.
  auto json = parse_json(detector::strip_json_comments(*text));
  if (!json || !json->is_object()) return false;
  auto tasks = json->find("tasks");
  if (tasks == json->end() || !tasks->is_array()) return false;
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
