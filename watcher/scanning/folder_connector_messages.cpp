#include "watcher/scanning/folder_connector_messages.h"

#include "watcher/request_context.h"

namespace ostrel {

HandlerResult handle_save_folder_connectors(const ojson& request, RequestContext& ctx) {
  // Stored as sent; readers take each entry's keys leniently.
  auto it = request.find("connectors");
  const ojson connectors = it != request.end() ? *it : ojson::array();
  const std::optional<std::string> error =
      ctx.service.update_config([&](ojson& config) { config["folder_connectors"] = connectors; });

  // The push goes out before the reply; the watching follows the new list after it.
  ctx.service.broadcast_update();
  ojson reply = make_reply("folder_connectors_saved");
  reply["success"] = !error.has_value();
  reply["connectors"] = connectors;
  if (error) reply["error"] = *error;
  ServiceAccess& service = ctx.service;
  return HandlerResult::of(std::move(reply)).then(FollowUp::worker([&service] {
    service.restart_file_watcher();
  }));
}

}  // namespace ostrel
