/*
 * Turns the login start of the desktop app on or off through the platform's autostart interface.
 * The app is looked for beside this executable first and then on PATH. The reply reports success,
 * any error, and the autostart state read back afterwards. Both rebuild requests get the same
 * fixed failure reply in the "idle" state.
 */
#include "watcher/start_at_login.h"

#include <unistd.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "platform/autostart.h"
#include "watcher/request_context.h"

namespace ostrel {

namespace {

bool is_program(const fs::path& path) {
  // The error_code form makes a missing or unreadable path give false instead of throwing.
  std::error_code ec;
  // The file must be regular and executable by this process.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_desktop_app() {
  // Installed, the app and the services share one folder.
  fs::path beside = executable_path().parent_path() / "ostrel";
  if (is_program(beside)) return beside;
  // A program found on PATH is returned in canonical form, while the one beside the executable is
  // returned as built.
  if (auto found = find_executable("ostrel"); found && is_program(*found))
    return canonical_form(*found);
  return std::nullopt;
}

HandlerResult handle_set_start_at_login(const ojson& request, RequestContext& ctx) {
  // A request without "enabled" counts as disabling.
  const bool enabled = json_bool(request, "enabled", false);
  Autostart* autostart = ctx.platform.autostart.get();
  std::optional<std::string> error;
  if (!enabled) {
    // Disabling needs no app path, so it cannot fail for want of the app.
    error = autostart->set_enabled(false, {});
  } else if (auto app = find_desktop_app()) {
    error = autostart->set_enabled(true, *app);
  } else {
    // Without an app, autostart is left untouched and only this error is reported.
    error = "The desktop app ostrel was not found beside the service or on PATH";
  }
  if (error)
    log_error("Error setting start at login: " + *error);
  else
    log_info(enabled ? "Start at login enabled" : "Start at login disabled");

  ojson reply = make_reply("set_start_at_login_result");
  reply["success"] = !error;
  // The state is read back from autostart rather than echoed from the request.
  reply["enabled"] = autostart->enabled();  // the state it is in now, also after a failure
  if (error) reply["error"] = *error;
  return HandlerResult::of(std::move(reply));
}

namespace {

HandlerResult rebuild_not_available(const char* reply_type) {
  ojson reply = make_reply(reply_type);
  reply["state"] = "idle";
  // "message" and "error" carry the same text.
  return failure(std::move(reply), {{"message", "Rebuilding the desktop app is not available"},
                                    {"error", "Rebuilding the desktop app is not available"}});
}

}  // namespace

HandlerResult handle_rebuild_desktop_app(const ojson&, RequestContext&) {
  return rebuild_not_available("rebuild_desktop_app_result");
}

HandlerResult handle_cancel_desktop_rebuild(const ojson&, RequestContext&) {
  return rebuild_not_available("cancel_desktop_rebuild_result");
}

}  // namespace ostrel
