/*
 * Walks a watch root depth-first, looking for repositories with the caller's test. visit stops at
 * the depth limit, at hidden and skip-name folders, and at any folder the test accepts; otherwise
 * it lists the subfolders, sorts them and recurses into each. Listing errors end that folder's
 * walk and are logged at debug level, except permission errors, which are dropped.
 */
#include "watcher/scanning/discovery.h"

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
  if (depth > max_depth) return;
  const std::string name = dir.filename().string();
  // The base at depth 0 may itself be hidden; below it only ".in" is entered among dot-names.
  if (depth > 0 && !name.empty() && name[0] == '.' && name != ".in") return;
  // Skip names apply at depth 0 as well, so a base called "build" yields nothing.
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
  // increment with an error code stops the loop on a failure instead of throwing; the entries
  // collected before it are still visited.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_directory follows links, so a linked folder is entered; a type error just skips the
    // entry. The path is built from `dir`, so found paths keep the link's name.
    if (it->is_directory(type_ec)) children.push_back(dir / it->path().filename());
  }
  if (ec) log_listing_error(dir, ec);
  // Sorting makes the order of found paths independent of the listing order.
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
  if (!fs::exists(base, ec)) {
    log_warning("Watch directory does not exist: " + base.string());
    return found;
  }
  // "root/" names the same folder as "root"; without the slash its name is testable.
  fs::path root = base;
  // A bare "/" has no relative path and stays as it is.
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  visit(root, 0, max_depth, is_repo, found);
  return found;
}

}  // namespace ostrel
