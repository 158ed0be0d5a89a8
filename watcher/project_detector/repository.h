#pragma once
// Which folders are repositories, and which project each belongs to.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel {

// A folder (after resolving links) holding CLAUDE.md, or `.in` with `.git`, or `.in` with
// "<folder name>.code-workspace".
bool is_repo_directory(const std::filesystem::path& path);
// The same test under its older name.
bool is_project_directory(const std::filesystem::path& path);

struct ProjectIdentity {
  std::string project_name;
  std::string project_path;
  std::string project_id;
  // {"project_name", "project_path", "project_id"}
  ojson to_json() const;
};

// The nearest folder holding ".project-root" up to the watch root, else the first-level folder
// under the first watch root holding the repository, else the repository itself.
ProjectIdentity derive_project_from_repo_path(const std::filesystem::path& repo,
                                              const std::vector<std::filesystem::path>& roots);
// The same with the roots resolved once by resolve_watch_roots, for a scan of many repositories.
std::vector<std::filesystem::path> resolve_watch_roots(
    const std::vector<std::filesystem::path>& roots);
ProjectIdentity derive_project_from_resolved_roots(
    const std::filesystem::path& repo, const std::vector<std::filesystem::path>& resolved_roots);

// The slug of a project name: "Acme Web (beta)" gives "acme-web-beta".
std::string generate_project_id(std::string_view name);

}  // namespace ostrel
