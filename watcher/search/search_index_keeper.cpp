/*
 * Runs index rebuilds one at a time through run_, and builds the first index on a searching thread
 * when no build has finished yet. All state is guarded by mutex_, which is released while build_
 * runs; first_build_ only serializes first builds.
 */
#include "watcher/search/search_index_keeper.h"

#include <exception>
#include <utility>

#include "core/log.h"

namespace ostrel {

void SearchIndexKeeper::registry_changed(RegistryPtr registry,
                                         const std::vector<std::filesystem::path>* changed) {
  if (!registry) return;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.add(changed);
  wanted_ = std::move(registry);
  // A running build_loop picks up wanted_ and pending_ when it loops again, so at most one build
  // is queued.
  if (building_ || wanted_ == indexed_) return;
  building_ = true;
  run_([self = shared_from_this()] { self->build_loop(); });
}

void SearchIndexKeeper::build_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (wanted_ && wanted_ != indexed_) {
    RegistryPtr registry = wanted_;
    RegistryChanges changes = std::exchange(pending_, RegistryChanges{});
    std::shared_ptr<const SearchIndex> previous = index_;
    // Unlocked so searches and new registries don't wait; previous keeps the old index alive while
    // build_ reads its blocks.
    lock.unlock();
    std::shared_ptr<const SearchIndex> built;
    try {
      built = std::make_shared<const SearchIndex>(build_(*registry, changes, previous.get()));
    } catch (const std::exception& e) {
      log_error(std::string("Could not build the search index: ") + e.what());
    }
    lock.lock();
    if (!built) {
      pending_.add(nullptr);  // the next build starts afresh
      // building_ goes false and indexed_ stays unchanged, so the next registry_changed starts a
      // fresh build.
      break;
    }
    index_ = std::move(built);
    indexed_ = std::move(registry);
  }
  building_ = false;
}

std::shared_ptr<const SearchIndex> SearchIndexKeeper::index_for(RegistryPtr registry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index_) return index_;
  }
  // The first search before any scan ended: built here, once, while later searches wait for it.
  std::lock_guard<std::mutex> once(first_build_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index_) return index_;
  }
  auto built = std::make_shared<const SearchIndex>(
      registry ? build_(*registry, RegistryChanges{true, {}}, nullptr) : SearchIndex());
  std::lock_guard<std::mutex> lock(mutex_);
  // A scan's build may have ended meanwhile, with a newer registry.
  if (!index_) {
    index_ = std::move(built);
    indexed_ = std::move(registry);
  }
  return index_;
}

}  // namespace ostrel
