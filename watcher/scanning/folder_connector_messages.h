#pragma once
// "save_folder_connectors": stores the folders the dashboard lists and the service watches.
#include "watcher/dispatcher.h"

namespace ostrel {

HandlerResult handle_save_folder_connectors(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
