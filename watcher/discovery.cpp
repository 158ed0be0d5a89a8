/*
 * Finds repositories by a depth-first walk of each watch root, and reads folder lists and the
 * ignored-project list from the configuration. visit decides each folder in turn. A folder that is
 * too deep, hidden or skip-named stops the walk there. A repository is recorded without descending
 * into it. Otherwise the folder's children are listed, sorted and visited one level deeper.
 * Listing errors are logged at debug level, except permission denied, which is silent.
 */
#include "watcher/discovery.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/log.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kSkipNames = {
    "node_modules", "venv", "dist", "build", ".venv", ".git", "__pycache__"};

void log_listing_error(const fs::path& dir, const std::error_code& ec) {
  if (ec == std::errc::permission_denied) return;
  log_message(LogLevel::debug, "Error scanning " + dir.string() + ": " + ec.message());
}

void visit(const fs::path& dir, int depth, int max_depth, const RepoTest& is_repo,
           std::vector<fs::path>& found) {
  // With max_depth 4 the base is depth 0, and folders four levels down are still tested.
  if (depth > max_depth) return;
  const std::string name = dir.filename().string();
  // The base itself may be hidden; below it, .in is the only dot name entered.
  if (depth > 0 && !name.empty() && name[0] == '.' && name != ".in") return;
  // This check also applies to the base, so a watch root named build yields nothing.
  if (is_discovery_skip_name(name)) return;
  if (is_repo(dir)) {
    found.push_back(dir);
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return log_listing_error(dir, ec);
  // Entries are collected first so that no directory handle stays open while descending.
  std::vector<fs::path> children;
  // A failing increment ends the listing, but the children gathered so far are still visited.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder is visited under its link name. An entry
    // whose type cannot be read is skipped.
    if (it->is_directory(type_ec)) children.push_back(dir / it->path().filename());
  }
  if (ec) log_listing_error(dir, ec);
  // Sorting makes the order of results independent of the order the directory lists its entries.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) visit(child, depth + 1, max_depth, is_repo, found);
}

}  // namespace

bool is_discovery_skip_name(std::string_view name) {
  for (std::string_view skip : kSkipNames) {
    if (name == skip) return true;
  }
  return false;
}

std::vector<fs::path> scan_directory_for_repos(const fs::path& base, int max_depth,
                                               const RepoTest& is_repo) {
  std::vector<fs::path> found;
  std::error_code ec;
  // An error from exists counts as a missing base.
  if (!fs::exists(base, ec)) {
    log_warning("Watch directory does not exist: " + base.string());
    return found;
  }
  // "root/" names the same folder as "root"; without the slash its name is testable.
  fs::path root = base;
  // For example, /w/root/ becomes /w/root. A bare / has no relative path and stays as it is.
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  visit(root, 0, max_depth, is_repo, found);
  return found;
}

namespace {

// Entries that are not texts are skipped. "~/x" joins x to home, and other texts are taken as
// given, so "~user" stays literal.
std::vector<fs::path> folder_list(const ojson& config, const char* key, const fs::path& home) {
  std::vector<fs::path> roots;
  auto it = config.find(key);
  if (it == config.end() || !it->is_array()) return roots;
  for (const ojson& v : *it) {
    if (!v.is_string()) continue;
    const std::string text = v.get<std::string>();
    if (text == "~") {
      roots.push_back(home);
    } else if (text.rfind("~/", 0) == 0) {
      roots.push_back(home / text.substr(2));
    } else {
      roots.push_back(text);
    }
  }
  return roots;
}

}  // namespace

std::vector<fs::path> watch_roots_from_config(const ojson& config, const fs::path& home) {
  return folder_list(config, "watch_dirs", home);
}

std::vector<fs::path> extra_projects_from_config(const ojson& config, const fs::path& home) {
  return folder_list(config, "extra_project_paths", home);
}

std::string project_list_key(const fs::path& path) {
  // For example, /a/./b/ normalises to /a/b/ and the loop strips the slash; a lone / is kept.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> ignored_project_keys(const ojson& config) {
  std::vector<std::string> keys;
  auto it = config.find("ignored_projects");
  if (it == config.end() || !it->is_array()) return keys;
  // Only objects with a non-empty path contribute; other entries are skipped.
  for (const ojson& entry : *it) {
    if (!entry.is_object()) continue;
    const std::string path = json_string(entry, "path");
    if (!path.empty()) keys.push_back(project_list_key(path));
  }
  return keys;
}

}  // namespace ostrel
