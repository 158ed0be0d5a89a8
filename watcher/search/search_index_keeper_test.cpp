#include "watcher/search/search_index_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

RegistryPtr registry_named(const std::string& name) {
  return std::make_shared<const Registry>(
      Registry::from_json(ojson{{"/h/" + name, {{"project_name", name}, {"path", "/h/" + name}}}}));
}

// Builds run when the test says so, as a worker would run them later.
struct Harness {
  std::vector<std::function<void()>> queued;
  std::vector<std::string> built;  // the repository names of each build
  std::vector<RegistryChanges> changes;  // what each build was told
  std::shared_ptr<SearchIndexKeeper> keeper = std::make_shared<SearchIndexKeeper>(
      [this](const Registry& registry, const RegistryChanges& told, const SearchIndex*) {
        built.push_back(json_string(*registry.entries().front().record, "project_name"));
        changes.push_back(told);
        return build_search_index(registry, {});
      },
      [this](std::function<void()> fn) { queued.push_back(std::move(fn)); });

  void run_queued() {
    auto now = std::move(queued);
    queued.clear();
    for (auto& fn : now) fn();
  }
  std::string indexed_name() {
    auto groups = keeper->index_for(nullptr)->search("a", 5).groups;
    return groups.empty() ? "" : groups[0]["repositories"][0]["name"].get<std::string>();
  }
};

TEST(SearchIndexKeeper, RegistriesDuringABuildAreFoldedIntoOneBuildOfTheLatest) {
  Harness h;
  h.keeper->registry_changed(registry_named("alpha"));
  h.keeper->registry_changed(registry_named("beta"));
  h.keeper->registry_changed(registry_named("gamma"));
  ASSERT_EQ(h.queued.size(), 1u);  // one build under way at a time
  h.run_queued();
  EXPECT_EQ(h.built, (std::vector<std::string>{"gamma"}));
  EXPECT_EQ(h.indexed_name(), "gamma");

  auto same = registry_named("delta");
  h.keeper->registry_changed(same);
  h.run_queued();
  h.keeper->registry_changed(same);  // already indexed
  EXPECT_TRUE(h.queued.empty());
  EXPECT_EQ(h.built, (std::vector<std::string>{"gamma", "delta"}));
}

TEST(SearchIndexKeeper, TheFirstSearchBuildsOnceAndLaterOnesReuseTheIndex) {
  Harness h;
  auto registry = registry_named("alpha");
  auto first = h.keeper->index_for(registry);
  auto second = h.keeper->index_for(registry);
  EXPECT_EQ(first, second);
  EXPECT_EQ(h.built, (std::vector<std::string>{"alpha"}));
  // A search while a rebuild waits answers from the index it has.
  h.keeper->registry_changed(registry_named("beta"));
  EXPECT_EQ(h.indexed_name(), "alpha");
  h.run_queued();
  EXPECT_EQ(h.indexed_name(), "beta");
}

TEST(SearchIndexKeeper, EachBuildIsToldWhatChangedSinceTheOneBefore) {
  Harness h;
  const std::vector<std::filesystem::path> one = {"/h/a/.in/x.md"}, two = {"/h/b"};
  h.keeper->registry_changed(registry_named("alpha"), &one);  // nothing indexed yet: everything
  h.run_queued();
  h.keeper->registry_changed(registry_named("beta"), &one);
  h.keeper->registry_changed(registry_named("gamma"), &two);  // folded into the same build
  h.run_queued();
  h.keeper->registry_changed(registry_named("delta"), &one);
  h.keeper->registry_changed(registry_named("epsilon"), nullptr);  // a full scan
  h.run_queued();
  ASSERT_EQ(h.changes.size(), 3u);
  EXPECT_TRUE(h.changes[0].everything);
  EXPECT_FALSE(h.changes[1].everything);
  EXPECT_EQ(h.changes[1].paths, (std::vector<std::filesystem::path>{"/h/a/.in/x.md", "/h/b"}));
  EXPECT_TRUE(h.changes[2].everything);
}

TEST(SearchIndex, ABuildAfterAChangeListsAgainOnlyTheRepositoriesItTouches) {
  const std::vector<std::string> repos = {"/h/code/app", "/h/code/app-two", "/h/code/lib",
                                          "/h/notes"};
  ojson registry = ojson::object();
  for (const auto& repo : repos) registry[repo] = {{"path", repo}, {"_project_id", repo}};
  std::vector<std::string> listed;
  int edition = 0;  // the titles a listing gives, so reused blocks are told from fresh ones
  TaskLister list = [&](const std::filesystem::path& repo) {
    listed.push_back(repo.string());
    TaskEntry entry;
    entry.title = "task" + std::to_string(edition) + " " + repo.filename().string();
    entry.path = repo / ".in/task.md";
    return std::vector<TaskEntry>{entry};
  };
  const auto titles = [](const SearchIndex& index) {
    std::vector<std::string> out;
    for (const auto& group : index.search("task", 50).groups)
      for (const auto& task : group["tasks"]) out.push_back(task["title"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };

  struct Case {
    std::vector<std::filesystem::path> changed;
    std::vector<std::string> listed_again;
  };
  const std::vector<Case> cases = {
      {{"/h/code/app/.in/task.md"}, {"/h/code/app"}},  // a file inside; not app-two
      {{"/h/code/app"}, {"/h/code/app"}},              // the folder itself
      {{"/h/code"}, {"/h/code/app", "/h/code/app-two", "/h/code/lib"}},  // a folder above
      {{"/h/elsewhere/x.md"}, {}},
      {{"/h/notes/./.in/../.in/n.md"}, {"/h/notes"}},  // not yet normal
  };
  // Records the scan kept are the same objects; records read again are equal copies.
  const Registry kept = Registry::from_json(registry);
  for (const Case& c : cases) {
    for (const bool same_records : {true, false}) {
      SearchIndex before = build_search_index(kept, list);
      listed.clear();
      ++edition;
      RegistryChanges changes;
      changes.add(&c.changed);
      SearchIndex after = build_search_index(
          same_records ? kept : Registry::from_json(registry), list, &before, &changes);
      EXPECT_EQ(listed, c.listed_again) << c.changed.front() << " " << same_records;
      // Each repository's tasks: fresh where listed again, the earlier ones elsewhere.
      std::vector<std::string> expected;
      for (const auto& repo : repos) {
        const bool again = std::find(listed.begin(), listed.end(), repo) != listed.end();
        expected.push_back("task" + std::to_string(again ? edition : edition - 1) + " " +
                           std::filesystem::path(repo).filename().string());
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(titles(after), expected) << c.changed.front();
      EXPECT_EQ(after.repository_count(), repos.size());
    }
  }

  // A record whose searchable fields changed is built again though no path touched it; a full
  // change or no earlier index lists everything.
  SearchIndex before = build_search_index(Registry::from_json(registry), list);
  ojson renamed = registry;
  renamed["/h/notes"]["project_name"] = "journal";
  listed.clear();
  RegistryChanges none;
  SearchIndex after = build_search_index(Registry::from_json(renamed), list, &before, &none);
  EXPECT_EQ(listed, std::vector<std::string>{"/h/notes"});
  EXPECT_EQ(after.search("journal", 5).total, 1u);
  listed.clear();
  RegistryChanges everything{true, {}};
  SearchIndex whole = build_search_index(kept, list, &before, &everything);
  EXPECT_EQ(listed.size(), repos.size());

  // Tasks that changed while their records did not are found as they are now.
  ++edition;
  SearchIndex after_edit = build_search_index(kept, list, &whole, &everything);
  EXPECT_EQ(after_edit.search("task" + std::to_string(edition), 10).total, repos.size());
  EXPECT_EQ(after_edit.search("task" + std::to_string(edition - 1), 10).total, 0u);
}

}  // namespace
}  // namespace ostrel
