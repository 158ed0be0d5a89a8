/*
 * Tests SearchIndex on a hand-built index of two projects and on one built from a registry.
 * Covered are word matching and case folding, ranking, project grouping, the limit, the matched
 * fields reported, and the defaults a record without name or project gets.
 */
#include "watcher/search/search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Titles (or names) of the results in their order, tasks and repositories alike, group by group.
std::vector<std::string> titles(const ojson& groups) {
  std::vector<std::string> out;
  for (const auto& group : groups) {
    // Repositories come before tasks inside each group, as search fills them.
    for (const auto& repo : group["repositories"]) out.push_back(repo["name"].get<std::string>());
    for (const auto& task : group["tasks"]) out.push_back(task["title"].get<std::string>());
  }
  return out;
}

// Two projects: "web" with one repository, "tools" with one.
SearchIndex small_index() {
  SearchIndex index;
  auto web = index.add_repository({"/h/web",
                                   "web",
                                   "/h/web",
                                   "The shop front end",
                                   {"TypeScript", "Vue"},
                                   "/h/web",
                                   "web",
                                   "/h/web"});
  auto cli = index.add_repository({"/h/cli",
                                   "cli",
                                   "/h/cli",
                                   "Command line helpers",
                                   {"Rust"},
                                   "/h/tools",
                                   "tools",
                                   "/h/tools"});
  // Field order: title, done_when, path, column, readiness, roadmap, repository number. The task
  // in column "closed" counts as closed.
  const std::vector<SearchTask> tasks = {
      {"Login page crashes", "The page loads after a wrong password", "/h/web/.in/a.md", "refined",
       "refined", "now", web},
      {"Fix the login redirect", "Users land on the page they asked for", "/h/web/.in/b.md",
       "unrefined", "unrefined", "now", web},
      {"Relogin after expiry", "", "/h/web/.in/c.md", "built", "built", "next", web},
      {"Login form, old", "", "/h/web/.in/closed/d.md", "closed", "closed", "later", web},
      {"Speed up startup", "The login screen shows in 1 s", "/h/cli/.in/e.md", "later", "later",
       "later", cli},
      {"Äpfel zählen", "Größe prüfen", "/h/cli/.in/f.md", "refined", "refined", "now", cli},
  };
  for (const auto& task : tasks) index.add_task(task);
  return index;
}

TEST(SearchIndex, MatchesEveryWordCaseInsensitivelyAndRanksTitlePrefixesFirst) {
  const SearchIndex index = small_index();
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // For "LOGIN", two titles start with it, and the closed one comes second. The login redirect
  // task has it after a space (rank 1), "Relogin" has it after 'e' (rank 2), and "Speed up
  // startup" matches only in done_when (rank 3).
  const Case cases[] = {
      // Title prefix (a closed task after an open one), then a word start, then inside a word,
      // then "Done when" only.
      {"LOGIN",
       {"Login page crashes", "Login form, old", "Fix the login redirect", "Relogin after expiry",
        "Speed up startup"}},
      // Every word must match, each in any field.
      {"login wrong", {"Login page crashes"}},
      {"login   page", {"Login page crashes", "Fix the login redirect"}},
      {"login nowhere", {}},
      // Repositories by name, description and tech stack.
      {"typescript", {"web"}},
      {"shop", {"web"}},
      {"rust command", {"cli"}},
      // Unicode lower case on both sides.
      {"ÄPFEL größe", {"Äpfel zählen"}},
      {"", {}},
      {"   \t ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(titles(index.search(c.query, 50).groups), c.expected) << c.query;
  }
}

TEST(SearchIndex, GroupsByProjectBestFirstAndCutsAtTheLimit) {
  const SearchIndex index = small_index();
  // "startup" in the tools project ranks before every task of web.
  auto result = index.search("s", 50);
  ASSERT_EQ(result.groups.size(), 2u);
  EXPECT_EQ(result.groups[0]["project_name"], "tools");
  EXPECT_EQ(result.groups[0]["project_path"], "/h/tools");
  EXPECT_EQ(result.groups[1]["project_name"], "web");

  result = index.search("login", 2);
  // Five tasks match "login"; the limit keeps the two rank-0 titles, while total still counts all
  // five.
  EXPECT_EQ(result.total, 5u);
  EXPECT_EQ(titles(result.groups),
            (std::vector<std::string>{"Login page crashes", "Login form, old"}));
  // Limit 0 returns before matching.
  EXPECT_EQ(index.search("login", 0).groups.size(), 0u);
}

TEST(SearchIndex, ResultsSayWhereATaskLiesAndWhichFieldsMatched) {
  const SearchIndex index = small_index();
  auto result = index.search("screen", 50);
  ASSERT_EQ(result.groups.size(), 1u);
  const ojson& task = result.groups[0]["tasks"][0];
  EXPECT_EQ(task["path"], "/h/cli/.in/e.md");
  EXPECT_EQ(task["column"], "later");
  EXPECT_EQ(task["repository_key"], "/h/cli");
  EXPECT_EQ(task["repository_path"], "/h/cli");
  // "screen" occurs only in this task's done_when.
  EXPECT_EQ(task["matched"], ojson::array({"done_when"}));

  result = index.search("login page", 50);
  // Both words are in the title and "page" is also in done_when, so both fields are listed, in
  // field order.
  EXPECT_EQ(result.groups[0]["tasks"][0]["matched"], ojson::array({"title", "done_when"}));
  result = index.search("vue end", 50);
  // "vue" matches the joined tech stack and "end" the description; the name "web" has neither.
  EXPECT_EQ(result.groups[0]["repositories"][0]["matched"],
            ojson::array({"description", "tech_stack"}));
}

TEST(SearchIndex, IsBuiltFromTheRegistryAndEachRepositorysTasks) {
  const Registry registry = Registry::from_json(ojson::parse(R"({
    "/h/web": {"project_name": "web", "path": "/h/web", "raison_detre": "Shop",
               "tech_stack": ["Vue"], "_project_id": "/h/web", "_project_name": "web",
               "_project_path": "/h/web"},
    "/h/bare": {"path": "/h/bare", "tech_stack": "not a list"},
    "/h/broken": 7
  })"));
  std::vector<std::string> asked;
  SearchIndex index = build_search_index(registry, [&asked](const std::filesystem::path& repo) {
    asked.push_back(repo.string());
    std::vector<TaskEntry> tasks;
    if (repo == "/h/web") {
      TaskEntry t;
      t.title = "Checkout";
      t.done_when = "A receipt is mailed";
      t.path = "/h/web/.in/refined/checkout.md";
      t.subdirectory = "refined";
      tasks.push_back(t);
    }
    return tasks;
  });
  // Only "/h/web" and "/h/bare" reach the lister and become repositories; "/h/broken", whose value
  // is not an object, is left out.
  EXPECT_EQ(asked, (std::vector<std::string>{"/h/web", "/h/bare"}));
  EXPECT_EQ(index.repository_count(), 2u);
  auto result = index.search("receipt", 50);
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0]["project_id"], "/h/web");
  // The column comes from the entry's subdirectory.
  EXPECT_EQ(result.groups[0]["tasks"][0]["column"], "refined");
  // A record without a name is found by its folder name; one without a project is "Unknown".
  result = index.search("bare", 50);
  ASSERT_EQ(result.groups.size(), 1u);
  // "/h/bare" gets "bare" from its path and "Unknown" as project name, and its string tech_stack
  // is ignored.
  EXPECT_EQ(result.groups[0]["project_name"], "Unknown");
}

}  // namespace
}  // namespace ostrel
