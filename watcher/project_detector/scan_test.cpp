/*
 * Tests scan_project end to end. One rich fixture checks every record key in order along with its
 * value. Odd folders check that a missing path, a plain file, FIFOs, a link loop and an unreadable
 * folder do not stop the scan. A last test scans the source checkout when its path is in the
 * environment. Tags come from a fixed stub, and standards are given explicitly, so the user's
 * files play no part.
 */
#include "watcher/project_detector/scan.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/finder_tags.h"
#include "watcher/project_detector/detector_test_util.h"
#include "watcher/project_detector/repository.h"
#include "watcher/project_detector/standards.h"

namespace ostrel {
namespace {

using Scan = testing_support::ScratchDir;

// Returns the same two tags for every path and accepts every write, so finder_tags is predictable.
class FixedTags : public FinderTags {
 public:
  std::vector<std::string> get(const fs::path&) override { return {"Blue Sky", "Work"}; }
  bool set(const fs::path&, const std::vector<std::string>&) override { return true; }
};

// Keys are collected in the object's own iteration order, so comparing them with a list checks the
// order as well as the set.
std::vector<std::string> keys_of(const ojson& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(Scan, BuildsTheRecord) {
  // The record is expected to take raison_detre "Acme web shop" and the homepage from this
  // section.
  put("acme/CLAUDE.md",
      "## Project Purpose\n\n**Acme web shop**\n**Homepage:** https://acme.test\n");
  put("acme/package.json", R"({"dependencies":{"vue":"3"}})");
  // a.md and refined/b.md make two pending tasks, and the closed task is not among them. The
  // roadmap line makes a.md the one "next" task.
  put("acme/.in/a.md", "# A\n**Roadmap:** next\n");
  put("acme/.in/refined/b.md", "# B");
  put("acme/.in/closed/c.md", "# C");
  // The feedback note is the one expected usability issue, and tests/a_test.py is the one expected
  // test file.
  put("acme/_docs/feedback/ux.md", "# UX");
  put("acme/_docs/jtbd.md", "jobs");
  put("acme/_docs/spec.md", "# Spec");
  put("acme/tests/a_test.py", "");
  // "#f19" is expected as "ff1199": short hex is widened and the "#" dropped.
  put("acme/acme.code-workspace", R"({"settings":{"peacock.color":"#f19"}})");
  // A task run on folder open sets has_auto_run.
  put("acme/.vscode/tasks.json", R"({"tasks":[{"runOptions":{"runOn":"folderOpen"}}]})");
  dir("acme/.git");
  dir("acme/blog");
  FixedTags tags;
  ScanProjectOptions options;
  options.tags = &tags;
  options.excluded_patterns = std::vector<std::string>{".*", "README.md"};
  // Both required standards pass: .git exists, and homepage_url is a non-empty fact. The optional
  // README check fails, which gives score 2 of 3, required 2 of 2, and "readme" first in the
  // missing list.
  options.standards = parse_standards(
      "### Required\n- id: git\n  check: directory_exists\n  path: .git\n"
      "- id: site\n  check: field_nonempty\n  field: homepage_url\n"
      "### Optional\n- id: readme\n  check: file_exists\n  path: README.md\n");

  auto r = scan_project(root_ / "acme", options);
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"project_name",
                                                   "path",
                                                   "raison_detre",
                                                   "tech_stack",
                                                   "finder_tags",
                                                   "last_modified",
                                                   "has_in_dir",
                                                   "has_claude_md",
                                                   "has_spec_md",
                                                   "has_design_md",
                                                   "has_blog",
                                                   "has_jtbd",
                                                   "has_workspace",
                                                   "workspace_file",
                                                   "workspace_colour",
                                                   "has_auto_run",
                                                   "git_repo",
                                                   "git_state",
                                                   "git_dirty",
                                                   "git_changed",
                                                   "git_ahead",
                                                   "git_behind",
                                                   "git_branch",
                                                   "pending_task_count",
                                                   "refined_task_count",
                                                   "auto_refined_task_count",
                                                   "unrefined_task_count",
                                                   "later_task_count",
                                                   "now_task_count",
                                                   "next_task_count",
                                                   "built_task_count",
                                                   "checked_task_count",
                                                   "stale_built_count",
                                                   "closed_task_count",
                                                   "usability_issue_count",
                                                   "test_count",
                                                   "homepage_url",
                                                   "adherence_score",
                                                   "adherence_total",
                                                   "adherence_required_met",
                                                   "adherence_required_total",
                                                   "adherence_missing",
                                                   "status",
                                                   "notes"}));
  const ojson& j = *r;
  EXPECT_EQ(j["project_name"], "acme");
  EXPECT_EQ(j["path"], fs::canonical(root_ / "acme").string());
  EXPECT_EQ(j["raison_detre"], "Acme web shop");
  EXPECT_EQ(j["tech_stack"], ojson({"Node.js", "Vue"}));
  EXPECT_EQ(j["finder_tags"], ojson({"Blue Sky", "Work"}));
  // Only checked as positive, since the folder's time depends on when the test runs.
  EXPECT_GT(j["last_modified"].get<double>(), 0);
  for (const char* flag : {"has_in_dir", "has_claude_md", "has_blog", "has_jtbd", "has_workspace",
                           "has_auto_run", "git_repo"}) {
    EXPECT_EQ(j[flag], true) << flag;
  }
  EXPECT_EQ(j["has_spec_md"], true);
  EXPECT_EQ(j["has_design_md"], false);
  EXPECT_EQ(j["git_state"], "unknown");  // an empty .git folder is no readable repository
  EXPECT_EQ(j["workspace_file"], "acme.code-workspace");
  EXPECT_EQ(j["workspace_colour"], "ff1199");
  EXPECT_EQ(j["pending_task_count"], 2);
  EXPECT_EQ(j["refined_task_count"], 1);
  EXPECT_EQ(j["next_task_count"], 1);
  EXPECT_EQ(j["closed_task_count"], 1);
  EXPECT_EQ(j["usability_issue_count"], 1);
  EXPECT_EQ(j["test_count"], 1);
  EXPECT_EQ(j["homepage_url"], "https://acme.test");
  EXPECT_EQ(j["adherence_score"], 2);
  EXPECT_EQ(j["adherence_total"], 3);
  EXPECT_EQ(j["adherence_required_met"], 2);
  EXPECT_EQ(j["adherence_missing"][0]["id"], "readme");
  EXPECT_EQ(j["status"], "active");
  EXPECT_EQ(j["notes"], "");
}

TEST_F(Scan, BareAndOddFolders) {
  FixedTags tags;
  ScanProjectOptions options;
  options.tags = &tags;
  // An empty list keeps adherence_total at 0 and never reads the user's standards file.
  options.standards = std::vector<Standard>{};
  EXPECT_FALSE(scan_project(root_ / "missing", options));
  // put returns the created file's path, which is no folder, so the scan gives nothing.
  EXPECT_FALSE(scan_project(put("file.txt", "x"), options));

  // Special files where notes are expected, an unlistable inbox and a link loop.
  fs::path odd = dir("odd");
  // FIFOs stand where files are read. is_file is false for them, so has_claude_md stays false and
  // the description stays empty.
  ASSERT_EQ(::mkfifo((odd / "README.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((odd / "CLAUDE.md").c_str(), 0600), 0);
  dir("odd/.vscode");
  ASSERT_EQ(::mkfifo((odd / ".vscode" / "tasks.json").c_str(), 0600), 0);
  dir("odd/.in/refined");
  ASSERT_EQ(::mkfifo((odd / ".in" / "task.md").c_str(), 0600), 0);
  // tests links to itself, and src/locked is made unreadable, so the test count must get past
  // both.
  fs::create_directory_symlink(odd / "tests", odd / "tests");
  dir("odd/src/locked");
  put("odd/src/locked/x.test.js");
  fs::permissions(odd / "src" / "locked", fs::perms::none);
  auto r = scan_project(odd, options);
  // Permissions are restored before the ASSERT, which would return early and leave an undeletable
  // folder behind.
  fs::permissions(odd / "src" / "locked", fs::perms::owner_all);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["raison_detre"], "");
  EXPECT_EQ((*r)["has_claude_md"], false);
  EXPECT_EQ((*r)["has_auto_run"], false);
  EXPECT_EQ((*r)["workspace_file"], nullptr);
  // The FIFO in `.in` is listed and counted as unrefined without being opened.
  EXPECT_EQ((*r)["unrefined_task_count"], 1);  // a FIFO still counts, unread
  EXPECT_EQ((*r)["adherence_total"], 0);
}

// The checkout this test is built from is a realistic repository.
TEST(ScanSelf, ThisCheckout) {
  // Skipped rather than failed when the checkout path is not given.
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "OSTREL_SOURCE_DIR is not set";
  FixedTags tags;
  ScanProjectOptions options;
  options.tags = &tags;
  options.standards = std::vector<Standard>{};
  auto r = scan_project(source, options);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["path"], fs::canonical(source).string());
  EXPECT_EQ((*r)["git_repo"], true);
  EXPECT_FALSE((*r)["raison_detre"].get<std::string>().empty());
  // The bound is 320 bytes, room for 80 characters of at most four UTF-8 bytes each.
  EXPECT_LE((*r)["raison_detre"].get<std::string>().size(), 80u * 4);
  // With its parent as the watch root, the checkout is a first-level folder, so it is its own
  // project at its resolved path.
  auto id = derive_project_from_repo_path(source, {fs::path(source).parent_path()});
  EXPECT_EQ(id.project_path, fs::canonical(source).string());
}

}  // namespace
}  // namespace ostrel
