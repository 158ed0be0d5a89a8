/*
 * Converts connector settings and items to JSON and reads settings back. Both to_json methods
 * write a non-object filter_rules or metadata as {}, so readers always find objects there;
 * from_json starts from the defaults, returns them unchanged for a non-object input, and takes
 * filter_rules only when it is an object.
 */
#include "watcher/connectors/connector.h"

namespace ostrel {

ojson ConnectorConfig::to_json() const {
  ojson out = ojson::object();
  out["enabled"] = enabled;
  out["refresh_interval"] = refresh_interval;
  out["filter_rules"] = filter_rules.is_object() ? filter_rules : ojson::object();
  out["import_aliases"] = import_aliases;
  return out;
}

ConnectorConfig ConnectorConfig::from_json(const ojson& value) {
  ConnectorConfig config;
  if (!value.is_object()) return config;
  config.enabled = json_bool(value, "enabled", config.enabled);
  config.refresh_interval = json_int(value, "refresh_interval", config.refresh_interval);
  if (auto it = value.find("filter_rules"); it != value.end() && it->is_object()) {
    config.filter_rules = *it;
  }
  config.import_aliases = json_bool(value, "import_aliases", config.import_aliases);
  return config;
}

ojson ConnectorItem::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["title"] = title;
  out["source"] = source;
  out["content"] = content;
  out["metadata"] = metadata.is_object() ? metadata : ojson::object();
  return out;
}

}  // namespace ostrel
