/*
 * Handles two dashboard requests. Saving Spotlight settings stores them in the service
 * configuration, pushes them into the live connector and asks for a refresh. Listing saved
 * searches reads the Desktop under the configured home folder.
 */
#include "watcher/connectors/spotlight_messages.h"

#include "watcher/connectors/connector_registry.h"
#include "watcher/connectors/saved_searches.h"

namespace ostrel {

HandlerResult handle_save_spotlight_config(const ojson& request, RequestContext& ctx) {
  ojson config = ojson::object();
  config["enabled"] = json_bool(request, "enabled", false);
  config["query"] = json_string(request, "query", "");
  config["path_restriction"] = json_string(request, "path_restriction", "");
  config["source_file"] = json_string(request, "source_file", "");
  // Stored and reported only; any number the dashboard sent.
  auto mtime = request.find("source_file_mtime");
  config["source_file_mtime"] = mtime != request.end() && mtime->is_number() ? *mtime : ojson(0);
  config["search_contents"] = json_bool(request, "search_contents", false);

  std::optional<std::string> error =
      ctx.service.update_config([&](ojson& stored) { stored["spotlight_connector"] = config; });
  ConnectorRegistry& registry = ctx.connectors();
  registry.with("spotlight", [&](BaseConnector& connector) {
    ConnectorConfig next = connector.config();
    next.enabled = config["enabled"].get<bool>();
    // Only these three keys become filter rules; source_file and its mtime stay in the stored
    // config and the reply.
    for (const char* key : {"query", "path_restriction", "search_contents"})
      next.filter_rules[key] = config[key];
    connector.on_config_changed(next);
    // Connects only when enabled and the new rules leave the connector configured; otherwise it
    // disconnects.
    if (next.enabled && connector.configured()) {
      connector.connect();
    } else {
      connector.disconnect();
    }
  });
  registry.request_refresh("spotlight");

  ojson reply = make_reply("spotlight_config_saved");
  reply["success"] = !error.has_value();
  reply["config"] = std::move(config);
  if (error) reply["error"] = *error;
  // The reply is followed by a broadcast.
  return HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
}

HandlerResult handle_list_saved_searches(const ojson&, RequestContext& ctx) {
  ojson reply = make_reply("saved_searches_list");
  reply["searches"] = list_saved_searches(ctx.settings().home / "Desktop");
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
