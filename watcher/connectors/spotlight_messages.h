/*
 * Declares the request handlers that save Spotlight settings and list Desktop saved searches, each
 * taking request and context.
 */
#pragma once
// save_spotlight_config and list_saved_searches.
#include "watcher/dispatcher.h"
#include "watcher/request_context.h"

namespace ostrel {

HandlerResult handle_save_spotlight_config(const ojson& request, RequestContext& ctx);
HandlerResult handle_list_saved_searches(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
