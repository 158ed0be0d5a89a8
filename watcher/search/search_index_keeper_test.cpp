#include "watcher/search/search_index_keeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

RegistryPtr registry_named(const std::string& name) {
  return std::make_shared<const ojson>(
      ojson{{"/h/" + name, {{"project_name", name}, {"path", "/h/" + name}}}});
}

// Builds run when the test says so, as a worker would run them later.
struct Harness {
  std::vector<std::function<void()>> queued;
  std::vector<std::string> built;  // the repository names of each build
  std::shared_ptr<SearchIndexKeeper> keeper = std::make_shared<SearchIndexKeeper>(
      [this](const ojson& registry) {
        built.push_back(registry.begin().value()["project_name"].get<std::string>());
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

}  // namespace
}  // namespace ostrel
