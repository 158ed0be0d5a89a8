/*
 * Answers search requests from a SearchIndexKeeper held in a mutex-guarded global, and installs
 * that keeper so the index is rebuilt on a worker after scans. install_search gives the keeper a
 * rebuild function and registers a scan listener that forwards registry changes to it. When the
 * inbox exclusion patterns differ from the ones last used, the rebuild treats the whole registry
 * as changed. handle_search reads the global on each request, so it replies with an error until
 * install_search has run, and again once the returned handle is dropped.
 */
#include "watcher/search/search_messages.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/inbox_layout.h"
#include "core/log.h"
#include "watcher/request_context.h"
#include "watcher/search/search_index_keeper.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {

// Guards only the pointer swap; a handler copies the shared_ptr out, so a search in progress keeps
// its keeper alive even if teardown clears the global meanwhile.
std::mutex g_keeper_mutex;
std::shared_ptr<SearchIndexKeeper> g_keeper;

std::shared_ptr<SearchIndexKeeper> keeper() {
  std::lock_guard<std::mutex> lock(g_keeper_mutex);
  return g_keeper;
}

void set_keeper(std::shared_ptr<SearchIndexKeeper> next) {
  std::lock_guard<std::mutex> lock(g_keeper_mutex);
  g_keeper = std::move(next);
}

// Falls back to kDefaultSearchLimit when "limit" is missing, not an integer, zero or negative; a
// larger value is clamped, e.g. 900 becomes kMaxSearchLimit when that is smaller.
std::size_t requested_limit(const ojson& request) {
  auto it = request.find("limit");
  if (it == request.end() || !it->is_number_integer()) return kDefaultSearchLimit;
  const long long limit = it->get<long long>();
  if (limit <= 0) return kDefaultSearchLimit;
  return static_cast<std::size_t>(std::min<long long>(limit, kMaxSearchLimit));
}

}  // namespace

HandlerResult handle_search(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("search_results");
  const std::string query = json_string(request, "query");
  reply["query"] = query;
  auto current = keeper();
  if (!current) return failure(std::move(reply), {{"error", "Search is not available"}});
  // The index is asked for against the service's current projects on each request, so results
  // follow the latest registry the keeper has indexed.
  auto index = current->index_for(ctx.service.projects());
  auto found = index->search(query, requested_limit(request));
  reply["success"] = true;
  reply["results"] = std::move(found.groups);
  reply["total"] = found.total;
  return HandlerResult::of(std::move(reply));
}

std::shared_ptr<void> install_search(VarnholtService& service) {
  // Tasks are listed again only in the repositories a scan says changed, unless the exclusions
  // they were listed with changed.
  struct Listing {
    std::mutex mutex;
    std::vector<std::string> patterns;
  };
  auto listing = std::make_shared<Listing>();
  // The rebuild captures service by reference, so the service must outlive the keeper; listing is
  // shared so the patterns last used survive from one rebuild to the next.
  auto built = std::make_shared<SearchIndexKeeper>(
      [&service, listing](const Registry& registry, const RegistryChanges& changes,
                          const SearchIndex* previous) {
        const auto started = std::chrono::steady_clock::now();
        const auto patterns = service.settings()->inbox.excluded_patterns;
        // A copy, because changes is const and may need its everything flag set.
        RegistryChanges told = changes;
        {
          std::lock_guard<std::mutex> lock(listing->mutex);
          // E.g. a user adds an exclusion pattern: tasks in unchanged repositories were listed
          // with the old patterns, so every repository is listed again; the first rebuild also
          // sees an empty previous list.
          if (patterns != listing->patterns) told.everything = true;
          listing->patterns = patterns;
        }
        SearchIndex index = build_search_index(
            registry, [&patterns](const fs::path& repo) { return scan_inbox_items(repo, patterns); },
            previous, &told);
        char secs[32];
        std::snprintf(
            secs, sizeof secs, "%.2f",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        log_info("Search index: " + std::to_string(index.repository_count()) + " repos, " +
                 std::to_string(index.task_count()) + " tasks in " + secs + "s");
        return index;
      },
      [&service](std::function<void()> fn) { service.post_to_worker(std::move(fn)); });
  set_keeper(built);
  // A weak pointer, so the listener does not keep the keeper alive after the handle is dropped;
  // scans after that are ignored.
  service.add_scan_listener([weak = std::weak_ptr<SearchIndexKeeper>(built)](
                                RegistryPtr registry, const std::vector<fs::path>* changed) {
    if (auto k = weak.lock()) k->registry_changed(std::move(registry), changed);
  });
  // The handle points at the keeper and owns it through the deleter's capture; dropping it clears
  // the global first, so new requests find no index, then releases the keeper.
  return std::shared_ptr<void>(built.get(), [built](void*) mutable {
    set_keeper(nullptr);
    built.reset();
  });
}

}  // namespace ostrel
