/*
 * Tests which scratch folders count as repositories, through the current name and the older alias,
 * over marker combinations, links, a link loop, a missing path and a plain file. It then tests how
 * derive_project_from_repo_path names projects: first-level folders, folders outside every root,
 * roots given through a link or with a trailing separator, and ".project-root" markers inside, at
 * and above the watch root. Last come slug examples for project ids.
 */
#include "watcher/project_detector/repository.h"

#include "watcher/project_detector/detector_test_util.h"

namespace ostrel {
namespace {

using Repository = testing_support::ScratchDir;

TEST_F(Repository, RepositoryTest) {
  dir("only-in/.in");
  dir("in-git/.in");
  dir("in-git/.git");
  dir("acme/.in");
  put("acme/acme.code-workspace", "{}");
  dir("other-ws/.in");
  // A workspace file named after some other folder does not count.
  put("other-ws/acme.code-workspace", "{}");
  put("claude/CLAUDE.md", "# x");
  // A workspace file without `.in` is not enough.
  put("ws-only/ws-only.code-workspace", "{}");
  dir("git-file/.in");
  put("git-file/.git", "gitdir: elsewhere");
  // The link resolves to in-git, so it is a repository.
  fs::create_directory_symlink(root_ / "in-git", root_ / "link");
  // A link to itself can be neither listed nor resolved, so it is no repository.
  fs::create_directory_symlink(root_ / "loop", root_ / "loop");
  put("a-file", "x");

  const std::pair<const char*, bool> cases[] = {
      {"only-in", false}, {"in-git", true},   {"acme", true},      {"other-ws", false},
      {"claude", true},   {"ws-only", false}, {"git-file", false}, {"link", true},
      {"loop", false},    {"missing", false}, {"a-file", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_repo_directory(root_ / name), expected) << name;
    EXPECT_EQ(is_project_directory(root_ / name), expected) << name;
  }
}

TEST_F(Repository, DerivesProject) {
  fs::path root = dir("Dropbox");
  fs::path web = dir("Dropbox/Acme/Repos/web");
  fs::path tool = dir("Dropbox/tool");
  fs::path outside = dir("elsewhere/thing");

  // The first root does not hold the repository, so the second one decides.
  auto acme = derive_project_from_repo_path(web, {root_ / "other", root});
  EXPECT_EQ(acme.project_name, "Acme");
  EXPECT_EQ(acme.project_path, (root / "Acme").string());
  EXPECT_EQ(acme.project_id, "acme");

  auto own = derive_project_from_repo_path(tool, {root});
  EXPECT_EQ(own.project_name, "tool");
  EXPECT_EQ(own.project_path, tool.string());

  auto alone = derive_project_from_repo_path(outside, {root});
  EXPECT_EQ(alone.project_path, outside.string());

  // A watch root given with a trailing separator or through a link is the same root.
  fs::create_directory_symlink(root, root_ / "db-link");
  // Both the link and the trailing "/" are removed by cleaning the root, so it still matches.
  auto via_link = derive_project_from_repo_path(web, {(root_ / "db-link").string() + "/"});
  EXPECT_EQ(via_link.project_name, "Acme");

  // The nearest marker wins over the first-level rule, and the project is the marked folder.
  put("Dropbox/Acme/Repos/.project-root");
  auto marked = derive_project_from_repo_path(web, {root});
  EXPECT_EQ(marked.project_name, "Repos");
  EXPECT_EQ(marked.project_path, (root / "Acme/Repos").string());
  // The dump shows the keys in the order to_json sets them.
  EXPECT_EQ(marked.to_json().dump(), R"({"project_name":"Repos","project_path":")" +
                                         (root / "Acme/Repos").string() +
                                         R"(","project_id":"repos"})");

  // A marker in the watch root itself counts; above it, not.
  put("Dropbox/.project-root");
  EXPECT_EQ(derive_project_from_repo_path(tool, {root}).project_name, "Dropbox");
  fs::remove(root / ".project-root");
  // This marker sits above the watch root, so the walk from tool stops at the root first. outside
  // lies under no root, so its walk climbs all the way to this marker.
  put(".project-root");
  EXPECT_EQ(derive_project_from_repo_path(tool, {root}).project_name, "tool");
  EXPECT_EQ(derive_project_from_repo_path(outside, {root}).project_path, root_.string());
}

TEST(ProjectId, Slugs) {
  // Runs of non-alphanumerics become one hyphen, edges are trimmed, and non-ASCII letters are
  // dropped, as "Café" shows. A name with no letters gives an empty id.
  const std::pair<const char*, const char*> cases[] = {
      {"Acme Web (beta)", "acme-web-beta"},
      {"Tool v2.1", "tool-v2-1"},
      {"  --Hello__World--  ", "hello-world"},
      {"Café", "caf"},
      {"***", ""},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(generate_project_id(name), id) << name;
}

}  // namespace
}  // namespace ostrel
