#pragma once
// "set_start_at_login": makes the desktop app start when the user logs in, or stops it.
#include <filesystem>
#include <optional>

#include "watcher/dispatcher.h"

namespace ostrel {


HandlerResult handle_set_start_at_login(const ojson& request, RequestContext& ctx);

// "rebuild_desktop_app" and "cancel_desktop_rebuild": the app is built from its sources by the
// user, never rebuilt by the running system, so both answer that it is not available.
HandlerResult handle_rebuild_desktop_app(const ojson& request, RequestContext& ctx);
HandlerResult handle_cancel_desktop_rebuild(const ojson& request, RequestContext& ctx);

// The desktop app to start: the one installed beside this service, else `ostrel` on PATH.
std::optional<std::filesystem::path> find_desktop_app();

}  // namespace ostrel
