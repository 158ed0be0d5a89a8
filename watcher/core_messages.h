#pragma once
// The watcher core's own messages: rescan, project tags and colours, inbox organisation and the
// names left out of task lists.
#include "watcher/dispatcher.h"

namespace ostrel {

HandlerResult handle_rescan(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_project_tags(const ojson& request, RequestContext& ctx);
HandlerResult handle_detect_project_colours(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_inbox_organisation(const ojson& request, RequestContext& ctx);
HandlerResult handle_reorganise_inbox(const ojson& request, RequestContext& ctx);
HandlerResult handle_get_inbox_organisation(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_inbox_excluded_patterns(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
