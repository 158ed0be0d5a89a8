#pragma once
// A connector: a source of items the user may want to turn into tasks (files found by a search,
// rows of a database, messages, text read from photos, or a plug-in's own source).
//
// Connectors are used from the event loop for configuration and from a worker for fetches; the
// registry (connector_registry.h) keeps the two apart, so a connector needs no lock of its own
// unless its Part says it shares state with the loop.
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel {

struct ConnectorConfig {
  bool enabled = true;
  long long refresh_interval = 30;       // seconds; reported to the dashboard, no timer uses it
  ojson filter_rules = ojson::object();  // the connector's own settings (query, token, labels...)
  bool import_aliases = false;

  ojson to_json() const;
  // Missing keys, or keys of another type, take the defaults above.
  static ConnectorConfig from_json(const ojson& value);
};

struct ConnectorItem {
  std::string id;  // identity within the source (a path, a page id, a message id)
  std::string title;
  std::string source;  // the connector's name
  std::string content;
  ojson metadata = ojson::object();

  ojson to_json() const;
};

class BaseConnector {
 public:
  explicit BaseConnector(ConnectorConfig config = {}) : config_(std::move(config)) {}
  virtual ~BaseConnector() = default;
  BaseConnector(const BaseConnector&) = delete;
  BaseConnector& operator=(const BaseConnector&) = delete;

  // Unique, lower case ("spotlight"), and the name people read ("Spotlight").
  virtual std::string name() const = 0;
  virtual std::string display_name() const = 0;

  // A JSON Schema object the dashboard renders as the settings form.
  virtual ojson config_schema() const { return ojson::object(); }
  bool is_connected() const { return connected_; }
  // Whether the settings it needs to fetch anything are there (a query, a token); the service
  // connects an enabled connector only then.
  virtual bool configured() const { return true; }

  // Never throw for an unavailable source: log, return false or no items, keep the reason.
  virtual bool connect() = 0;
  virtual std::vector<ConnectorItem> fetch() = 0;
  virtual std::vector<ConnectorItem> filter(std::vector<ConnectorItem> items) { return items; }
  // Overrides release their clients and then call this.
  virtual void disconnect() { connected_ = false; }
  virtual void on_config_changed(const ConnectorConfig& config) { config_ = config; }

  std::vector<ConnectorItem> fetch_and_filter() { return filter(fetch()); }

  const ConnectorConfig& config() const { return config_; }
  ConnectorConfig& mutable_config() { return config_; }

 protected:
  void set_connected(bool connected) { connected_ = connected; }

 private:
  ConnectorConfig config_;
  bool connected_ = false;
};

}  // namespace ostrel
