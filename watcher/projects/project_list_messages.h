#pragma once
// Taking a project off the list and putting it back: "remove_project" and "restore_project".
// The hidden paths live in the configuration's `ignored_projects` and discovery skips them.
#include <filesystem>
#include <string>

#include "watcher/discovery.h"
#include "watcher/dispatcher.h"

namespace ostrel {

void register_project_list_messages(Dispatcher& dispatcher);

HandlerResult handle_remove_project(const ojson& request, RequestContext& ctx);
HandlerResult handle_restore_project(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
