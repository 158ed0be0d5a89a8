/*
 * Handles two dashboard requests on the registry: listing every connector with its schema and
 * public settings, and saving one connector's settings. A save strips empty password fields,
 * merges the rest into the connector under its lock, writes the result to the service config as
 * `{name}_connector`, connects or disconnects by the new enabled flag, queues an immediate refresh
 * and broadcasts.
 */
#include "watcher/connectors/connector_messages.h"

#include "core/log.h"
#include "watcher/connectors/connector_registry.h"

namespace ostrel {

HandlerResult handle_get_connector_schemas(const ojson&, RequestContext& ctx) {
  ojson reply = make_reply("connector_schemas");
  reply["connectors"] = ctx.connectors().to_dict();
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_save_connector_config(const ojson& request, RequestContext& ctx) {
  const std::string name = json_string(request, "connector_name", "");
  ojson sent = ojson::object();
  if (auto it = request.find("config"); it != request.end() && it->is_object()) sent = *it;

  ConnectorRegistry& registry = ctx.connectors();
  ojson stored;
  // Example: config {enabled: false, token: ""} with token marked password becomes {enabled:
  // false}, so apply_stored_config leaves the stored token in filter_rules; a non-empty string
  // would replace it.
  bool found = registry.with(name, [&](BaseConnector& connector) {
    // The page never sees a secret, so it sends it back empty: that keeps the stored one.
    const ojson schema = connector.config_schema();
    if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
      for (const auto& prop : props->items()) {
        auto value = sent.find(prop.key());
        if (value != sent.end() && value->is_string() && value->get<std::string>().empty() &&
            prop.value().is_object() && prop.value().value("format", ojson()) == "password")
          sent.erase(value);
      }
    }
    apply_stored_config(connector, sent);
    stored = stored_config(connector);
  });
  ojson reply = make_reply("connector_config_saved");
  if (!found) {
    return failure(std::move(reply), {{"error", "Unknown connector: " + name}})
        .then(FollowUp::broadcast());
  }
  // Runs after with() returns, so the connector lock is not held while the config is written; the
  // connect or disconnect that follows runs whether or not writing succeeded.
  std::optional<std::string> error =
      ctx.service.update_config([&](ojson& config) { config[name + "_connector"] = stored; });
  registry.with(name, [](BaseConnector& connector) {
    if (connector.config().enabled) {
      connector.connect();
    } else {
      connector.disconnect();
    }
  });
  registry.request_refresh(name);
  reply["success"] = !error.has_value();
  reply["connector_name"] = name;
  if (error) reply["error"] = *error;
  return HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
}

}  // namespace ostrel
