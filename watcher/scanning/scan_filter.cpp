#include "watcher/scanning/scan_filter.h"

#include <array>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kIgnoredTexts = {
    "node_modules", "__pycache__", ".git", "venv", ".venv", ".DS_Store"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A component such as ".git" or ".cache" anywhere in the path; ".in" is the inbox and counts.
bool has_hidden_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part[0] == '.' && part != ".in") return true;
    start = end + 1;
  }
  return false;
}

bool has_ignored_text(std::string_view path) {
  for (std::string_view text : kIgnoredTexts) {
    if (contains(path, text)) return true;
  }
  return false;
}

// Where the component `name` starts in `path`, or npos.
std::size_t component_at(std::string_view path, std::string_view name) {
  for (std::size_t pos = path.find(name); pos != std::string_view::npos;
       pos = path.find(name, pos + 1)) {
    const std::size_t end = pos + name.size();
    if ((pos == 0 || path[pos - 1] == '/') && (end == path.size() || path[end] == '/')) return pos;
  }
  return std::string_view::npos;
}

bool starts_with_component(std::string_view path, std::string_view head) {
  return path.substr(0, head.size()) == head &&
         (path.size() == head.size() || path[head.size()] == '/');
}

// The .git folders whose entries say what the git fields read; everything else of .git changes
// with every object written and stays unwatched.
bool is_watched_git_folder(std::string_view dir) {
  const std::size_t at = component_at(dir, ".git");
  if (at == std::string_view::npos) return false;
  std::string_view before = dir.substr(0, at);
  if (has_hidden_component(before) || has_ignored_text(before)) return false;
  std::string_view rest = dir.substr(at + 4);
  return rest.empty() || rest == "/refs" || starts_with_component(rest, "/refs/heads") ||
         starts_with_component(rest, "/refs/remotes");
}

bool is_below(const std::string& file, const std::string& dir) {
  if (dir.empty()) return false;
  if (file.size() <= dir.size() || file.compare(0, dir.size(), dir) != 0) return false;
  return dir.back() == '/' || file[dir.size()] == '/';
}

}  // namespace

WatchedFiles watched_files_for_home(const fs::path& home) {
  const fs::path app = home / "Dropbox" / "Apps" / "Ostrel";
  return {home / ".claude" / "inbox-filters.yaml", app / "reminders.md",
          app / "reminders-data.json"};
}

bool scan_filter_accepts(std::string_view path, const fs::path& inbox_filters) {
  if (path == inbox_filters.native()) return true;
  if (has_hidden_component(path)) return false;
  // Texts, not whole names: "myvenvtools" is ignored and "notes.info" is accepted.
  if (has_ignored_text(path)) return false;
  if (ends_with(path, ".pyc") || ends_with(path, ".log")) return false;
  if (contains(path, ".in")) return true;
  if (contains(path, "CLAUDE.md")) return true;
  if (contains(path, ".code-workspace")) return true;
  return false;
}

bool git_event_accepted(std::string_view path) {
  const std::size_t at = component_at(path, ".git");
  if (at == std::string_view::npos) return !ends_with(path, "/.DS_Store");
  std::string_view rest = path.substr(at + 4);
  if (rest.empty()) return true;  // the repository itself came or went
  rest.remove_prefix(1);
  // Lock files come and go around every write; the rename onto the real name is what counts.
  if (ends_with(rest, ".lock")) return false;
  return rest == "index" || rest == "HEAD" || rest == "config" || rest == "packed-refs" ||
         rest.substr(0, 5) == "refs/";
}

ProjectEventWork project_event_work(const fs::path& path, const WatchedFiles& files) {
  if (path == files.reminders_md || path == files.reminders_data) {
    return ProjectEventWork::reminders;
  }
  return scan_filter_accepts(path.native(), files.inbox_filters) ? ProjectEventWork::scan
                                                                 : ProjectEventWork::none;
}

bool desktop_event_accepted(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() || name[0] != '.';
}

bool project_watch_prunes(const fs::path& dir, const WatchedFiles& files) {
  const std::string& d = dir.native();
  for (const fs::path* file : {&files.inbox_filters, &files.reminders_md, &files.reminders_data}) {
    if (is_below(file->native(), d)) return false;
  }
  if (is_watched_git_folder(d)) return false;
  // Both rules only grow with more components, so what holds for the folder holds for all below.
  return has_hidden_component(d) || has_ignored_text(d);
}

}  // namespace ostrel
