#pragma once
// "set_start_at_login": makes the desktop app start when the user logs in, or stops it.
#include <filesystem>
#include <optional>

#include "watcher/dispatcher.h"

namespace ostrel {


HandlerResult handle_set_start_at_login(const ojson& request, RequestContext& ctx);

// The desktop app to start: the one installed beside this service, else `ostrel` on PATH.
std::optional<std::filesystem::path> find_desktop_app();

}  // namespace ostrel
