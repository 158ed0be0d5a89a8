#pragma once
// add_inbox_excluded_pattern: "Exclude" on one inbox or folder item. The watcher appends the
// pattern to the list it keeps, under its configuration lock, so a page that has not read the
// list (or an older copy of it in another tab) never overwrites patterns it did not know.
#include <string>

#include "core/json.h"
#include "watcher/dispatcher.h"

namespace ostrel {

// The configuration's excluded patterns (the defaults when absent or malformed) with `pattern`
// appended unless it is there already.
ojson with_excluded_pattern(const ojson& config, const std::string& pattern);

HandlerResult handle_add_inbox_excluded_pattern(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
