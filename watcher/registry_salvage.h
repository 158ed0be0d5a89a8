#pragma once
// What can still be read from a registry file that no longer parses.
#include <string_view>

#include "core/json.h"

namespace ostrel {

// The user's own fields of each repository record that can still be found in damaged registry
// text: {path: {"path", "status", "notes"}} for every "path" text followed (before the next one)
// by a "status" or "notes" text. Only whole strings count; the rest of the text is passed over.
ojson salvage_user_fields(std::string_view text);

}  // namespace ostrel
