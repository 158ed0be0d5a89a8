#pragma once
// The dashboard's requests about the inbox filter file and the desktop filters.
#include "watcher/dispatcher.h"

namespace ostrel {

HandlerResult handle_get_inbox_filters(const ojson& request, RequestContext& ctx);
HandlerResult handle_save_inbox_filters(const ojson& request, RequestContext& ctx);
HandlerResult handle_get_filter_suggestions(const ojson& request, RequestContext& ctx);
HandlerResult handle_open_inbox_filters(const ojson& request, RequestContext& ctx);
HandlerResult handle_add_inbox_filter(const ojson& request, RequestContext& ctx);
HandlerResult handle_apply_desktop_filters(const ojson& request, RequestContext& ctx);
// What the rules (the file's, or the `content` sent) would move, moving nothing.
HandlerResult handle_preview_inbox_filters(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
