/*
 * Handles the save_folder_connectors request. The sent list is checked, and on a shape error
 * nothing is written: the reply carries the list currently configured. Otherwise the checked list
 * is written under folder_connectors through the service's configuration update, and an update is
 * broadcast. The reply then echoes the stored list, and a worker follow-up restarts the file
 * watcher on the new list.
 */
#include "watcher/folder_connector_messages.h"

#include "core/log.h"
#include "core/paths.h"
#include "watcher/folder_connector_check.h"
#include "watcher/folder_contents.h"
#include "watcher/scanning_service.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

void register_folder_connector_messages(Dispatcher& dispatcher) {
  // Blocking: it writes the configuration file, which never happens on the event loop.
  dispatcher.add("save_folder_connectors", handle_save_folder_connectors, /*blocking=*/true);
}

HandlerResult handle_save_folder_connectors(const ojson& request, RequestContext& ctx) {
  auto it = request.find("connectors");
  // A request without "connectors" is checked as an empty list, which then stores an empty list.
  CheckedConnectors checked = check_folder_connectors(it != request.end() ? *it : ojson::array(),
                                                      home_dir(), ctx.service.watch_dirs());
  if (checked.error) {
    ojson reply = make_reply("folder_connectors_saved");
    reply["success"] = false;
    // Sends back what is stored now, so the page can drop the edits that were refused.
    reply["connectors"] = get_folder_connectors_config(ctx.service.config(), home_dir());
    reply["error"] = *checked.error;
    return HandlerResult::of(std::move(reply));
  }
  std::optional<std::string> error = ctx.service.update_config(
      [&](ojson& config) { config["folder_connectors"] = checked.connectors; });
  for (const auto& text : checked.disabled) {
    log_warning(text);
    // Each disabled-connector message is appended after any save error, joined by "; ". The reply
    // therefore reports success false whenever a connector was disabled, even though the list
    // itself was saved.
    error = error ? *error + "; " + text : text;
  }

  // The push goes out before the reply; the watching follows the new list after it.
  ctx.service.broadcast_update();
  ojson reply = make_reply("folder_connectors_saved");
  reply["success"] = !error.has_value();
  reply["connectors"] = std::move(checked.connectors);
  if (error) reply["error"] = *error;
  // The follow-up captures the service itself rather than ctx, so it uses nothing from the request
  // once the handler has returned.
  VarnholtService& service = ctx.service;
  return HandlerResult::of(std::move(reply)).then(FollowUp::worker([&service] {
    restart_file_watcher(service);
  }));
}

}  // namespace ostrel
