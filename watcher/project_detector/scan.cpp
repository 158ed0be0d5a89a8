/*
 * Builds the registry record for one repository folder. scan_project resolves the path, then
 * gathers each fact once: marker files, inbox task counts, tags, workspace colour, tests,
 * description and homepage. A subset of these facts goes into a JSON object that compute_adherence
 * checks the standards against. The record is then written in a fixed key order, with git fields
 * merged in after git_repo. The git state comes from the cache in the options when one is given,
 * and is read directly otherwise.
 */
#include "watcher/project_detector/scan.h"

#include <system_error>

#include "core/glob.h"
#include "core/inbox_layout.h"
#include "platform/finder_tags.h"
#include "watcher/project_detector/colours.h"
#include "watcher/project_detector/detector_io.h"
#include "watcher/project_detector/git_state.h"
#include "watcher/project_detector/git_state_cache.h"
#include "watcher/project_detector/readings.h"
#include "watcher/project_detector/standards.h"
#include "watcher/project_detector/tech_stack.h"

namespace ostrel {

namespace fs = std::filesystem;
using detector::is_dir;
using detector::is_file;

namespace {

bool non_empty_file(const fs::path& p) {
  std::error_code ec;
  // file_size's error_code overload returns -1 cast to unsigned on failure, which passes the > 0
  // test, so the error must be checked too.
  return is_file(p) && fs::file_size(p, ec) > 0 && !ec;
}

std::optional<std::string> first_workspace_file(const fs::path& repo) {
  for (const auto& entry : detector::list_dir(repo)) {
    std::string name = entry.filename().string();
    // Hidden names are skipped, and the first match in the order list_dir returns is the one kept.
    if (name.empty() || name.front() == '.') continue;
    // A folder named like a workspace file does not count.
    if (glob_match("*.code-workspace", name) && is_file(entry)) return name;
  }
  return std::nullopt;
}

double modified_seconds(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  // An unreadable time is recorded as 0.
  if (ec) return 0;
  // Going through the system clock makes the value seconds since the Unix epoch.
  return std::chrono::duration<double>(std::chrono::file_clock::to_sys(t).time_since_epoch())
      .count();
}

ojson nullable(const std::optional<std::string>& v) {
  // A missing value becomes JSON null, not an empty string.
  return v ? ojson(*v) : ojson(nullptr);
}

GitState git_state_of(const fs::path& repo, const ScanProjectOptions& options) {
  return options.git ? options.git->get(repo) : read_git_state(repo);
}

}  // namespace

std::optional<ojson> scan_project(const fs::path& path, const ScanProjectOptions& options) {
  std::error_code ec;
  fs::path repo = fs::canonical(path, ec);
  // canonical fails for missing paths, and is_dir turns away files. The resolved path also gives
  // the real folder name for project_name.
  if (ec || !is_dir(repo)) return std::nullopt;

  const bool has_in_dir = is_dir(repo / ".in");
  const bool has_claude_md = is_file(repo / "CLAUDE.md");
  const bool has_blog = is_dir(repo / "blog");
  // An empty jtbd file does not count.
  const bool has_jtbd = non_empty_file(repo / "_docs" / "jtbd.md") ||
                        non_empty_file(repo / "_docs" / "jobs-to-be-done.md") ||
                        non_empty_file(repo / "jtbd.md");
  const auto workspace_file = first_workspace_file(repo);
  const bool has_auto_run = has_auto_run_tasks(repo);
  const bool git_repo = is_dir(repo / ".git");
  const double last_modified = modified_seconds(repo);

  TaskCounts counts;
  // Without an inbox, the counts stay as TaskCounts default-constructs them.
  if (has_in_dir) {
    counts = count_pending_tasks(repo / ".in", options.excluded_patterns);
  }

  std::vector<std::string> tags;
  if (options.tags) tags = options.tags->get(repo);
  const auto workspace_colour = get_workspace_colour(repo, workspace_file);
  const int usability_issues = count_usability_issues(repo);
  const int test_count = count_test_files(repo);
  const std::string description = get_project_description(repo);
  const std::string homepage = get_homepage_url(repo);

  // Only these keys can be read by field checks in standards. A standard naming any other record
  // field, such as pending_task_count, finds nothing and fails.
  ojson facts = ojson::object();
  facts["has_in_dir"] = has_in_dir;
  facts["has_claude_md"] = has_claude_md;
  facts["has_blog"] = has_blog;
  facts["has_jtbd"] = has_jtbd;
  facts["has_workspace"] = workspace_file.has_value();
  facts["has_auto_run"] = has_auto_run;
  facts["git_repo"] = git_repo;
  facts["test_count"] = test_count;
  facts["raison_detre"] = description;
  facts["workspace_colour"] = nullable(workspace_colour);
  facts["homepage_url"] = homepage;
  // A given list, even an empty one, takes the place of the user's standards file.
  Adherence adherence = options.standards ? compute_adherence(repo, facts, *options.standards)
                                          : compute_adherence(repo, facts);

  ojson r = ojson::object();
  r["project_name"] = repo.filename().string();
  r["path"] = repo.string();
  r["raison_detre"] = description;
  r["tech_stack"] = detect_tech_stack(repo);
  r["finder_tags"] = tags;
  r["last_modified"] = last_modified;
  r["has_in_dir"] = has_in_dir;
  r["has_claude_md"] = has_claude_md;
  r["has_spec_md"] = is_file(repo / "_docs" / "spec.md");
  r["has_design_md"] = is_file(repo / "_docs" / "design.md");
  r["has_blog"] = has_blog;
  r["has_jtbd"] = has_jtbd;
  r["has_workspace"] = workspace_file.has_value();
  r["workspace_file"] = nullable(workspace_file);
  r["workspace_colour"] = nullable(workspace_colour);
  r["has_auto_run"] = has_auto_run;
  r["git_repo"] = git_repo;
  // update appends the git keys here, so they sit between git_repo and the task counts.
  r.update(git_fields(git_state_of(repo, options)));
  r["pending_task_count"] = counts.total;
  r["refined_task_count"] = counts.refined;
  r["auto_refined_task_count"] = counts.auto_refined;
  r["unrefined_task_count"] = counts.unrefined;
  r["later_task_count"] = counts.later;
  r["now_task_count"] = counts.now;
  r["next_task_count"] = counts.next;
  r["built_task_count"] = counts.built;
  r["checked_task_count"] = counts.checked;
  r["stale_built_count"] = counts.stale_built;
  r["closed_task_count"] = counts.closed;
  r["usability_issue_count"] = usability_issues;
  r["test_count"] = test_count;
  r["homepage_url"] = homepage;
  r["adherence_score"] = adherence.score;
  r["adherence_total"] = adherence.total;
  r["adherence_required_met"] = adherence.required_met;
  r["adherence_required_total"] = adherence.required_total;
  r["adherence_missing"] = std::move(adherence.missing);
  // The scan always sets these two to their starting values.
  r["status"] = "active";
  r["notes"] = "";
  return r;
}

}  // namespace ostrel
