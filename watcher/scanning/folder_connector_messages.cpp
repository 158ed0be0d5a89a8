/*
 * Handles the save message for folder connectors: it checks the submitted list against the home
 * folder and the watch roots, stores it in the configuration, pushes an update and replies, and it
 * restarts the file watching only after the reply.
 */
#include "watcher/scanning/folder_connector_messages.h"

#include "core/log.h"
#include "watcher/folder_connector_check.h"
#include "watcher/request_context.h"
#include "watcher/settings.h"

namespace ostrel {

HandlerResult handle_save_folder_connectors(const ojson& request, RequestContext& ctx) {
  auto it = request.find("connectors");
  const WatcherSettings& settings = ctx.settings();
  // A request without "connectors" is checked as an empty list.
  CheckedConnectors checked = check_folder_connectors(it != request.end() ? *it : ojson::array(),
                                                      settings.home, settings.watch_roots);
  // A failed check stores nothing; the reply carries the list still configured, with the error.
  if (checked.error) {
    ojson reply = make_reply("folder_connectors_saved");
    reply["connectors"] = get_folder_connectors_config(ctx.service.config(), settings.home);
    return failure(std::move(reply), {{"error", *checked.error}});
  }
  std::optional<std::string> error = ctx.service.update_config(
      [&](ojson& config) { config["folder_connectors"] = checked.connectors; });
  // Disabled connectors are still saved, but each reason is logged and joined into the error with
  // "; ", so the reply says no success even though the configuration was written.
  for (const auto& text : checked.disabled) {
    log_warning(text);
    error = error ? *error + "; " + text : text;
  }

  // The push goes out before the reply; the watching follows the new list after it.
  ctx.service.broadcast_update();
  ojson reply = make_reply("folder_connectors_saved");
  reply["success"] = !error.has_value();
  reply["connectors"] = std::move(checked.connectors);
  if (error) reply["error"] = *error;
  ServiceAccess& service = ctx.service;
  // The restart runs as a worker follow-up after the reply, capturing the service by reference.
  return HandlerResult::of(std::move(reply)).then(FollowUp::worker([&service] {
    service.restart_file_watcher();
  }));
}

}  // namespace ostrel
