/*
 * Keeps the watcher's connectors as shared Entry records, so a caller holding one keeps it alive
 * after it is replaced or removed. mutex_ guards only the entry list and the refresh runner and is
 * released before any connector lock is taken; each entry's lock serializes calls into its
 * connector, and result_lock guards what the last refresh kept. A background refresh runs
 * request_refresh, begin_refresh, the posted job, refresh, then the changed callback. The free
 * functions at the end convert between a connector's config and its stored `{name}_connector`
 * object and hide password settings.
 */
#include "watcher/connectors/connector_registry.h"

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "watcher/connectors/plugin_loader.h"

namespace ostrel {

struct ConnectorRegistry::Entry {
  std::string name;
  ConnectorPtr connector;
  std::mutex lock;  // held by every call into the connector

  // Taken around every read and write of last_items, last_enabled, refreshing, refreshed_at and
  // interval, never while `lock` is held, so readers of kept results never wait behind a fetch.
  std::mutex result_lock;  // guards the two below
  std::vector<ConnectorItem> last_items;
  bool last_enabled = false;
  bool refreshing = false;
  // The default value means never refreshed; request_refresh then does not throttle.
  std::chrono::steady_clock::time_point refreshed_at{};
  std::chrono::seconds interval{0};
};

namespace {

// Recovers the message of an exception caught by catch (...); anything not derived from
// std::exception reads as "unknown error". Callers pass std::current_exception() from inside a
// handler, so the pointer is not null.
std::string what_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Compares item by item through to_json, so the same items in another order count as a change, and
// a non-object metadata equals an empty one.
bool same_items(const std::vector<ConnectorItem>& a, const std::vector<ConnectorItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].to_json() != b[i].to_json()) return false;
  }
  return true;
}

}  // namespace

ConnectorRegistry::ConnectorRegistry() = default;

ConnectorRegistry::~ConnectorRegistry() = default;

// A null connector is ignored. The name and display name are read before the pointer moves into
// the entry; a replacement takes the old slot, so list order stays that of first registration, and
// logging happens after mutex_ is released.
void ConnectorRegistry::register_connector(ConnectorPtr connector) {
  if (!connector) return;
  auto fresh = std::make_shared<Entry>();
  fresh->name = connector->name();
  const std::string display = connector->display_name();
  fresh->connector = std::move(connector);
  std::shared_ptr<Entry> replaced;
  {
    std::lock_guard guard(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e->name == fresh->name; });
    if (it != entries_.end()) {
      replaced = *it;
      *it = fresh;
    } else {
      entries_.push_back(fresh);
    }
  }
  if (replaced) log_warning("Connector '" + fresh->name + "' already registered, replacing");
  log_info("Registered connector: " + display + " (" + fresh->name + ")");
}

// The entry leaves the list under mutex_, then disconnect() runs under the entry's lock once
// mutex_ is released, so it waits for a fetch in progress on that connector without blocking
// lookups of others. An exception from disconnect is logged and the entry still counts as removed.
bool ConnectorRegistry::unregister(const std::string& name) {
  std::shared_ptr<Entry> removed;
  {
    std::lock_guard guard(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e->name == name; });
    if (it == entries_.end()) return false;
    removed = *it;
    entries_.erase(it);
  }
  std::lock_guard guard(removed->lock);
  try {
    removed->connector->disconnect();
  } catch (...) {
    log_error("Failed to disconnect " + name + ": " + what_of(std::current_exception()));
  }
  return true;
}

// Linear search under mutex_; the returned shared pointer stays valid after the lock is released.
std::shared_ptr<ConnectorRegistry::Entry> ConnectorRegistry::entry(const std::string& name) const {
  std::lock_guard guard(mutex_);
  for (const auto& e : entries_) {
    if (e->name == name) return e;
  }
  return nullptr;
}

// A copy, so callers walk it and take connector locks without holding mutex_.
std::vector<std::shared_ptr<ConnectorRegistry::Entry>> ConnectorRegistry::entries() const {
  std::lock_guard guard(mutex_);
  return entries_;
}

ConnectorRegistry::ConnectorPtr ConnectorRegistry::get(const std::string& name) const {
  auto e = entry(name);
  return e ? e->connector : nullptr;
}

std::vector<ConnectorRegistry::ConnectorPtr> ConnectorRegistry::all() const {
  std::vector<ConnectorPtr> out;
  for (const auto& e : entries()) out.push_back(e->connector);
  return out;
}

// Reads each enabled flag under that connector's lock.
std::vector<ConnectorRegistry::ConnectorPtr> ConnectorRegistry::enabled() const {
  std::vector<ConnectorPtr> out;
  for (const auto& e : entries()) {
    std::lock_guard guard(e->lock);
    if (e->connector->config().enabled) out.push_back(e->connector);
  }
  return out;
}

std::vector<std::string> ConnectorRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries()) out.push_back(e->name);
  return out;
}

bool ConnectorRegistry::with(const std::string& name,
                             const std::function<void(BaseConnector&)>& fn) const {
  auto e = entry(name);
  if (!e) return false;
  std::lock_guard guard(e->lock);
  fn(*e->connector);
  return true;
}

void ConnectorRegistry::for_each(const std::function<void(BaseConnector&)>& fn) const {
  for (const auto& e : entries()) {
    std::lock_guard guard(e->lock);
    fn(*e->connector);
  }
}

// Disabled connectors are skipped and get no key in the result; an exception counts as false.
std::map<std::string, bool> ConnectorRegistry::connect_all() {
  std::map<std::string, bool> results;
  for (const auto& e : entries()) {
    std::lock_guard guard(e->lock);
    if (!e->connector->config().enabled) continue;
    bool ok = false;
    try {
      ok = e->connector->connect();
    } catch (...) {
      log_error("Failed to connect " + e->name + ": " + what_of(std::current_exception()));
    }
    results[e->name] = ok;
  }
  return results;
}

void ConnectorRegistry::disconnect_all() {
  for (const auto& e : entries()) {
    std::lock_guard guard(e->lock);
    try {
      e->connector->disconnect();
    } catch (...) {
      log_error("Failed to disconnect " + e->name + ": " + what_of(std::current_exception()));
    }
  }
}

// Connectors that are disabled or not connected get no key; one that throws gets an empty list
// under its name.
std::map<std::string, std::vector<ConnectorItem>> ConnectorRegistry::fetch_all() {
  std::map<std::string, std::vector<ConnectorItem>> results;
  for (const auto& e : entries()) {
    std::lock_guard guard(e->lock);
    if (!e->connector->config().enabled || !e->connector->is_connected()) continue;
    try {
      results[e->name] = e->connector->fetch_and_filter();
    } catch (...) {
      log_error("Failed to fetch from " + e->name + ": " + what_of(std::current_exception()));
      results[e->name] = {};
    }
  }
  return results;
}

// Each name is read before its connector is moved in; a plug-in with a built-in's name replaces it
// in its slot and is still listed here.
std::vector<std::string> ConnectorRegistry::load_from_directory(
    const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (LoadedPlugin& plugin : load_plugins(folder)) {
    names.push_back(plugin.connector->name());
    register_connector(std::move(plugin.connector));
  }
  return names;
}

// Copy of filter_rules without every key whose schema property has format password; with no
// properties object the copy is returned whole. Example: {token, database_ids} with token marked
// password gives {database_ids}.
ojson public_filter_rules(const BaseConnector& connector) {
  ojson rules = connector.config().filter_rules.is_object() ? connector.config().filter_rules
                                                            : ojson::object();
  const ojson schema = connector.config_schema();
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return rules;
  for (const auto& prop : props->items()) {
    if (prop.value().is_object() && prop.value().value("format", ojson()) == "password")
      rules.erase(prop.key());
  }
  return rules;
}

// Built through for_each, so each connector is read under its own lock and listed in registration
// order.
ojson ConnectorRegistry::to_dict() const {
  ojson list = ojson::array();
  for_each([&](BaseConnector& c) {
    ojson item = ojson::object();
    item["name"] = c.name();
    item["display_name"] = c.display_name();
    item["enabled"] = c.config().enabled;
    item["connected"] = c.is_connected();
    item["refresh_interval"] = c.config().refresh_interval;
    item["config_schema"] = c.config_schema();
    item["filter_rules"] = public_filter_rules(c);
    list.push_back(std::move(item));
  });
  return list;
}

// False for an unknown name as well as for a refresh already marked running.
bool ConnectorRegistry::begin_refresh(const std::string& name) {
  auto e = entry(name);
  if (!e) return false;
  std::lock_guard guard(e->result_lock);
  if (e->refreshing) return false;
  e->refreshing = true;
  return true;
}

// Fetches under the connector's lock, then records the outcome under result_lock, never both at
// once. An enabled connector that is not configured or fails to connect gives no items; an
// exception is logged and gives none too, and the outcome is recorded either way, clearing the
// refreshing mark.
bool ConnectorRegistry::refresh(const std::string& name) {
  auto e = entry(name);
  if (!e) return false;
  std::vector<ConnectorItem> items;
  bool enabled = false;
  std::chrono::seconds interval{0};
  {
    std::lock_guard guard(e->lock);
    BaseConnector& c = *e->connector;
    enabled = c.config().enabled;
    // A negative refresh_interval becomes 0, which turns throttling off.
    interval = std::chrono::seconds(std::max(0LL, c.config().refresh_interval));
    try {
      if (enabled && c.configured()) {
        if (!c.is_connected()) c.connect();
        if (c.is_connected()) items = c.fetch_and_filter();
      }
    } catch (...) {
      log_error("Failed to fetch from " + name + ": " + what_of(std::current_exception()));
    }
  }
  std::lock_guard guard(e->result_lock);
  e->refreshing = false;
  e->refreshed_at = std::chrono::steady_clock::now();
  e->interval = interval;
  // Example: disabling a connector whose last result was already empty still reports a change,
  // because enabled flips from true to false; a second disabled refresh with no items reports
  // none. The first refresh of a disabled connector reports none, as last_enabled starts false.
  const bool enabled_changed = enabled != e->last_enabled;
  e->last_enabled = enabled;
  if (!enabled_changed && same_items(items, e->last_items)) return false;
  e->last_items = std::move(items);
  return true;
}

void ConnectorRegistry::set_refresh_runner(std::function<void(std::function<void()>)> post,
                                           std::function<void()> changed) {
  std::lock_guard guard(mutex_);
  post_ = std::move(post);
  changed_ = std::move(changed);
}

// Copies the runner under mutex_ and calls it outside. With `now` false, a connector refreshed 10
// seconds ago with refresh_interval 30 is skipped. The posted job captures `this`, so the registry
// must outlive every job handed to the worker.
void ConnectorRegistry::request_refresh(const std::string& name, bool now) {
  std::function<void(std::function<void()>)> post;
  std::function<void()> changed;
  {
    std::lock_guard guard(mutex_);
    post = post_;
    changed = changed_;
  }
  if (!post) return;
  if (!now) {
    auto e = entry(name);
    if (!e) return;
    std::lock_guard guard(e->result_lock);
    if (e->refreshed_at != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() - e->refreshed_at < e->interval)
      return;
  }
  if (!begin_refresh(name)) return;
  post([this, name, changed] {
    if (refresh(name) && changed) changed();
  });
}

bool ConnectorRegistry::last_enabled(const std::string& name) const {
  auto e = entry(name);
  if (!e) return false;
  std::lock_guard guard(e->result_lock);
  return e->last_enabled;
}

std::vector<ConnectorItem> ConnectorRegistry::last_items(const std::string& name) const {
  auto e = entry(name);
  if (!e) return {};
  std::lock_guard guard(e->result_lock);
  return e->last_items;
}

// A non-object input is ignored. `enabled` is applied only when boolean; a non-boolean one is
// dropped rather than stored in filter_rules. Every other key overwrites its filter_rules entry,
// and keys left out keep their old values, which is how dropping an empty password keeps the
// stored secret. The merged copy reaches the connector through on_config_changed.
void apply_stored_config(BaseConnector& connector, const ojson& stored) {
  if (!stored.is_object()) return;
  ConnectorConfig config = connector.config();
  if (!config.filter_rules.is_object()) config.filter_rules = ojson::object();
  for (const auto& item : stored.items()) {
    if (item.key() == "enabled") {
      if (item.value().is_boolean()) config.enabled = item.value().get<bool>();
    } else {
      config.filter_rules[item.key()] = item.value();
    }
  }
  connector.on_config_changed(config);
}

// An `enabled` key inside filter_rules is skipped, so the config's flag is the only `enabled`
// written.
ojson stored_config(const BaseConnector& connector) {
  ojson out = ojson::object();
  out["enabled"] = connector.config().enabled;
  const ojson& rules = connector.config().filter_rules;
  if (rules.is_object()) {
    for (const auto& item : rules.items()) {
      if (item.key() != "enabled") out[item.key()] = item.value();
    }
  }
  return out;
}

}  // namespace ostrel
