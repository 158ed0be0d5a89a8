#pragma once
// The connectors of the watcher, by name, in the order each name was first registered (a
// replacement keeps its place).
//
// Threads: configuration messages, start-up and the snapshot sources may call from different
// threads. Each connector has its own lock, taken by every call that reaches it (with(),
// for_each() and the *_all() operations), so a fetch on a worker and a save never run inside the
// same connector at once. The pushes never fetch: they read the last finished result
// (last_items()), and refresh() runs a fetch on the caller's thread (a worker) and keeps it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "watcher/connectors/connector.h"

namespace ostrel {

class ConnectorRegistry {
 public:
  using ConnectorPtr = std::shared_ptr<BaseConnector>;

  ConnectorRegistry();
  ~ConnectorRegistry();
  ConnectorRegistry(const ConnectorRegistry&) = delete;
  ConnectorRegistry& operator=(const ConnectorRegistry&) = delete;

  // Adds it under its name, replacing (with a warning) one already there.
  void register_connector(ConnectorPtr connector);
  // Disconnects and removes it; false when absent.
  bool unregister(const std::string& name);
  // The instance, or null. Reach it through with() from more than one thread.
  ConnectorPtr get(const std::string& name) const;
  std::vector<ConnectorPtr> all() const;
  std::vector<ConnectorPtr> enabled() const;
  std::vector<std::string> names() const;

  // Runs `fn` on the named connector under its lock; false when there is no such connector.
  bool with(const std::string& name, const std::function<void(BaseConnector&)>& fn) const;
  // Runs `fn` on every connector, in order, each under its lock.
  void for_each(const std::function<void(BaseConnector&)>& fn) const;

  // connect() on every enabled connector; a failure (or an exception) counts as false.
  std::map<std::string, bool> connect_all();
  void disconnect_all();
  // fetch_and_filter() of every enabled, connected connector; a failure gives an empty list.
  std::map<std::string, std::vector<ConnectorItem>> fetch_all();

  // Loads the plug-ins of `folder` (see plugin_loader.h) and registers their connectors; the
  // names registered. A folder that does not exist gives none.
  std::vector<std::string> load_from_directory(const std::filesystem::path& folder);

  // name, display_name, enabled, connected, refresh_interval, config_schema, filter_rules (without
  // the settings whose schema says "format": "password"), for each connector in order.
  ojson to_dict() const;

  // Fetches one connector now, on the caller's thread, and keeps the result for last_items().
  // A disconnected, enabled connector is connected first; a disabled one gives no items. True
  // when the kept result changed.
  bool refresh(const std::string& name);
  // The last result refresh() kept, empty before the first. Never waits for a fetch.
  std::vector<ConnectorItem> last_items(const std::string& name) const;
  // Whether the connector was enabled at its last refresh. Never waits for a fetch.
  bool last_enabled(const std::string& name) const;
  // Marks a refresh of `name` as started; false when one is already running (the caller then
  // leaves it). refresh() clears the mark.
  bool begin_refresh(const std::string& name);

  // How request_refresh() runs: `post` hands a job to a worker, `changed` is called (on that
  // worker) when a refresh changed the kept result. Set once, at start-up.
  void set_refresh_runner(std::function<void(std::function<void()>)> post,
                          std::function<void()> changed);
  // Refreshes `name` on a worker unless a refresh of it is already running or, unless `now`, the
  // last one ended less than the connector's refresh_interval ago; without a runner, nothing
  // happens.
  void request_refresh(const std::string& name, bool now = true);

 private:
  struct Entry;
  std::shared_ptr<Entry> entry(const std::string& name) const;
  std::vector<std::shared_ptr<Entry>> entries() const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::function<void(std::function<void()>)> post_;
  std::function<void()> changed_;
};

// The settings of a connector without the secrets its schema marks as passwords.
ojson public_filter_rules(const BaseConnector& connector);

// Applies a stored `{name}_connector` object: `enabled` (when present) and every other key merged
// into filter_rules.
void apply_stored_config(BaseConnector& connector, const ojson& stored);
// The `{name}_connector` object to store: `enabled` first, then every setting.
ojson stored_config(const BaseConnector& connector);

}  // namespace ostrel
