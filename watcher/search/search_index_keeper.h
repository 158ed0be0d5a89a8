#pragma once
// Keeps one search index for the latest registry. A new registry asks for a rebuild, which runs
// through `run` (a worker) while searches go on with the index before it; registries that arrive
// during a build are folded into one more build of the latest. Thread-safe. Held by a shared
// pointer: a build under way keeps its keeper alive.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "watcher/registry.h"
#include "watcher/search/search_index.h"

namespace ostrel {

class SearchIndexKeeper : public std::enable_shared_from_this<SearchIndexKeeper> {
 public:
  // Builds the index of `registry`; `changes` says what differs from the registry of `previous`,
  // the index built before (everything, and null, for the first).
  using Build = std::function<SearchIndex(const Registry& registry, const RegistryChanges& changes,
                                          const SearchIndex* previous)>;
  using Run = std::function<void(std::function<void()>)>;

  SearchIndexKeeper(Build build, Run run) : build_(std::move(build)), run_(std::move(run)) {}

  // A registry was published: rebuild for it unless the index already is of it. `changed`: the
  // paths of the incremental scan that made it; null for a full scan.
  void registry_changed(RegistryPtr registry,
                        const std::vector<std::filesystem::path>* changed = nullptr);

  // The latest index; while a rebuild runs, the one before it. With none built yet, one is built
  // for `registry` on the calling thread.
  std::shared_ptr<const SearchIndex> index_for(RegistryPtr registry);

 private:
  void build_loop();

  Build build_;
  Run run_;
  std::mutex mutex_;
  std::mutex first_build_;
  std::shared_ptr<const SearchIndex> index_;
  RegistryPtr indexed_;  // the registry `index_` was built from
  RegistryPtr wanted_;   // the registry the next build is for
  RegistryChanges pending_{true, {}};  // what differs between `indexed_` and `wanted_`
  bool building_ = false;
};

}  // namespace ostrel
