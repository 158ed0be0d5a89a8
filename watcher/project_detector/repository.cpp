/*
 * Decides which folders are repositories and which project owns each one. is_repo_directory checks
 * for marker files. derive_project_from_resolved_roots first walks up from the cleaned repository
 * path looking for a ".project-root" marker, stopping at a watch root. If none is found, it takes
 * the first-level folder under the first watch root that holds the repository, and otherwise the
 * repository itself. Roots and repository both pass through clean, so plain == comparisons match
 * paths given with links or trailing separators. resolve_watch_roots lets a caller clean the roots
 * once for many repositories.
 */
#include "watcher/project_detector/repository.h"

#include <system_error>

#include "core/paths.h"
#include "core/slug.h"
#include "watcher/project_detector/detector_io.h"

namespace ostrel {

using detector::is_dir;
using detector::is_file;
namespace fs = std::filesystem;

// Asked of every folder discovery walks: the marker files are looked up through the path as given
// (the system resolves its links as resolving them here would), and only the workspace file, which
// is named after the folder's real name, needs the resolved path.
bool is_repo_directory(const fs::path& path) {
  // Missing paths and plain files are turned away before any marker is looked up.
  if (!is_dir(path)) return false;
  if (is_file(path / "CLAUDE.md")) return true;
  // Without `.in`, only CLAUDE.md makes a repository.
  if (!is_dir(path / ".in")) return false;
  // `.git` must be a folder; a `.git` file does not qualify.
  if (is_dir(path / ".git")) return true;
  std::error_code ec;
  // For a link named "link" to "acme", the workspace file must be "acme.code-workspace", which is
  // why the path is resolved here. A resolve failure, such as a link loop, gives false.
  fs::path dir = fs::canonical(path, ec);
  return !ec && is_file(dir / (dir.filename().string() + ".code-workspace"));
}

bool is_project_directory(const fs::path& path) {
  return is_repo_directory(path);
}

ojson ProjectIdentity::to_json() const {
  ojson j = ojson::object();
  j["project_name"] = project_name;
  j["project_path"] = project_path;
  j["project_id"] = project_id;
  return j;
}

namespace {

ProjectIdentity identity(const fs::path& folder) {
  ProjectIdentity id;
  id.project_name = folder.filename().string();
  id.project_path = folder.string();
  id.project_id = generate_project_id(id.project_name);
  return id;
}

// The name is given apart from the folder, so a first-level folder's name can stand for a deeper
// repository path, or the reverse.
ProjectIdentity identity(const std::string& name, const fs::path& folder) {
  ProjectIdentity id;
  id.project_name = name;
  id.project_path = folder.string();
  id.project_id = generate_project_id(name);
  return id;
}

// Canonical, without a trailing separator.
fs::path clean(const fs::path& p) {
  fs::path c = canonical_form(p);
  // The has_relative_path test keeps the filesystem root whole; only a trailing empty filename is
  // dropped.
  if (c.has_relative_path() && c.filename().empty()) c = c.parent_path();
  return c;
}

}  // namespace

std::vector<fs::path> resolve_watch_roots(const std::vector<fs::path>& roots) {
  std::vector<fs::path> resolved;
  for (const auto& r : roots) resolved.push_back(clean(r));
  return resolved;
}

ProjectIdentity derive_project_from_repo_path(const fs::path& repo,
                                              const std::vector<fs::path>& roots) {
  return derive_project_from_resolved_roots(repo, resolve_watch_roots(roots));
}

ProjectIdentity derive_project_from_resolved_roots(const fs::path& repo,
                                                   const std::vector<fs::path>& resolved_roots) {
  fs::path resolved = clean(repo);

  // The marker is checked before the root test, so a marker in the watch root itself counts, but
  // the walk never goes above a root. The filesystem root itself is never checked.
  for (fs::path current = resolved; current != current.root_path() && !current.empty();
       current = current.parent_path()) {
    if (is_file(current / ".project-root")) return identity(current);
    bool is_root = false;
    for (const auto& r : resolved_roots) is_root = is_root || current == r;
    if (is_root) break;
  }

  for (const auto& root : resolved_roots) {
    // Roots are tried in order, and the first one holding the repository wins.
    if (resolved == root || !path_within(resolved, root)) continue;
    fs::path rel = resolved.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    std::string first = rel.begin()->string();
    // A repository directly under the root is its own project: root /D and repo /D/tool give name
    // "tool" and path /D/tool.
    if (std::next(rel.begin()) == rel.end()) return identity(first, resolved);
    // A deeper repository belongs to its first-level folder: /D/Acme/Repos/web gives name "Acme"
    // and path /D/Acme.
    return identity(first, root / first);
  }
  return identity(resolved);
}

std::string generate_project_id(std::string_view name) {
  return slugify(name);
}

}  // namespace ostrel
