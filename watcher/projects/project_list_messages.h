#pragma once
// Taking a project off the list and putting it back: "remove_project" and "restore_project".
// The hidden paths live in the configuration's `ignored_projects` and discovery skips them.
#include <filesystem>
#include <string>

#include "watcher/scanning/discovery.h"
#include "watcher/dispatcher.h"

namespace ostrel {


HandlerResult handle_remove_project(const ojson& request, RequestContext& ctx);
HandlerResult handle_restore_project(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
