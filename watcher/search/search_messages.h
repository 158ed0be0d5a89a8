#pragma once
// Search across every project: the index kept in step with the registry, and the `search` message.
//
//   {"type": "search", "query": "login page", "limit": 50}
//   -> {"type": "search_results", "timestamp": ..., "query": "login page", "total": 3,
//       "results": [{"project_id", "project_name", "project_path",
//                    "repositories": [{key, name, path, description, tech_stack, matched}],
//                    "tasks": [{title, path, column, readiness, roadmap, done_when,
//                               repository_key, repository_name, repository_path, matched}]}]}
//
// `matched` names the fields the words were found in. `limit` (default 50, at most 500) counts
// repositories and tasks together; `total` counts every match.
#include <memory>

#include "core/json.h"
#include "watcher/dispatcher.h"

namespace ostrel {

class RequestContext;
class VarnholtService;

HandlerResult handle_search(const ojson& request, RequestContext& ctx);

// Rebuilds the index on a worker after every scan. The handler finds no index once the returned
// handle is dropped.
std::shared_ptr<void> install_search(VarnholtService& service);

}  // namespace ostrel
