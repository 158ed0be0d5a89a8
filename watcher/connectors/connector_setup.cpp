// Start-up wiring of the connectors: built-ins first, in the table's order, then the plug-ins.
#include "watcher/connectors/connector_setup.h"

#include <set>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "watcher/connectors/connector_messages.h"
#include "watcher/connectors/connector_registry.h"
#include "watcher/connectors/gmail_connector.h"
#include "watcher/connectors/notion_connector.h"
#include "watcher/connectors/photos_connector.h"
#include "watcher/connectors/spotlight_connector.h"
#include "watcher/scanning/folder_contents.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {

// With file_search_backend "walk" the connector also gets a directory-walking search rooted at
// home; any other value uses the platform search alone.
std::shared_ptr<BaseConnector> make_spotlight(const ConnectorEnvironment& env) {
  if (env.settings.file_search_backend == "walk")
    return std::make_shared<SpotlightConnector>(*env.platform.file_search,
                                                make_walk_file_search(env.settings.home));
  return std::make_shared<SpotlightConnector>(*env.platform.file_search);
}

// These rules are the starting values; configure_and_connect later merges any stored configuration
// over them.
std::shared_ptr<BaseConnector> make_notion(const ConnectorEnvironment& env) {
  ConnectorConfig config;
  config.filter_rules = {
      {"token", ""}, {"database_ids", ojson::array()}, {"checkbox_filter", true}};
  return std::make_shared<NotionConnector>(std::move(config), env.settings.notion_api_url);
}

std::shared_ptr<BaseConnector> make_gmail(const ConnectorEnvironment& env) {
  ConnectorConfig config;
  config.filter_rules = {{"import_starred", true},
                         {"labels", ojson::array()},
                         {"archive_after_import", false},
                         {"max_results", 20}};
  GmailOptions options;
  // Credentials and token both live under home/.ostrel.
  options.credentials_file = env.settings.home / ".ostrel" / "gmail-credentials.json";
  options.token_file = env.settings.home / ".ostrel" / "gmail-token.json";
  options.api_url = env.settings.gmail_api_url;
  const Platform& platform = env.platform;
  // Captures the Platform by reference, so the callback is usable only while that Platform
  // outlives the connector; with no opener it returns a message instead of opening the URL.
  options.open_url = [&platform](const std::string& url) -> std::optional<std::string> {
    if (!platform.opener) return std::string("no opener on this system");
    return platform.opener->open(url);
  };
  return std::make_shared<GmailConnector>(std::move(config), std::move(options));
}

// Dereferences the platform's text_recognizer, so the platform must provide one; pictures are read
// from home/Pictures.
std::shared_ptr<BaseConnector> make_photos(const ConnectorEnvironment& env) {
  return std::make_shared<PhotosConnector>(*env.platform.text_recognizer,
                                           env.settings.home / "Pictures");
}

// Connectors whose items travel under a snapshot key of their own; the others' under
// connector_items.
const std::set<std::string> kKeyedConnectors = {"spotlight", "notion", "gmail"};

// clang-format off
const std::vector<BuiltInConnector> kBuiltInConnectors = {
    // name         made by          enabled without a stored key   connects on a worker
    {"spotlight",   make_spotlight,  false,                         false},
    {"notion",      make_notion,     false,                         true},
    {"gmail",       make_gmail,      false,                         true},
    // Reads every new picture: on only when the user asks for it.
    {"photos",      make_photos,     false,                         false},
};
// clang-format on

void configure_and_connect(BaseConnector& connector, const ojson& config, bool connect_now = true) {
  // Looks for the stored settings under name + "_connector"; they are applied before the connect
  // check, so a stored enabled false prevents connecting.
  auto it = config.find(connector.name() + "_connector");
  if (it != config.end()) apply_stored_config(connector, *it);
  // Skips connecting when it is left to a worker, when the connector is disabled, or when
  // configured() is false.
  if (!connect_now || !connector.config().enabled || !connector.configured()) return;
  try {
    connector.connect();
  } catch (const std::exception& e) {
    // A throwing connect is only logged; the caller still registers the connector.
    log_error("Failed to connect " + connector.name() + ": " + e.what());
  }
}

}  // namespace

// The registry is built here and handed to the service last; the snapshot lambdas below keep a raw
// pointer to it.
void install_connectors(VarnholtService& service) {
  auto registry = std::make_shared<ConnectorRegistry>();
  const ojson config = service.config();
  const auto settings = service.settings();
  const ConnectorEnvironment env{service.platform(), *settings};

  // Built-ins are registered in table order, and registry names keep registration order.
  for (const BuiltInConnector& built_in : kBuiltInConnectors) {
    std::shared_ptr<BaseConnector> connector = built_in.make(env);
    // A maker may return null, in which case that connector is left out.
    if (!connector) continue;
    // The table default is set before the stored configuration, so a stored "enabled" overrides
    // it.
    connector->mutable_config().enabled = built_in.enabled_by_default;
    // connects_on_worker is inverted: those connectors connect on their first refresh instead of
    // here.
    configure_and_connect(*connector, config, !built_in.connects_on_worker);
    registry->register_connector(std::move(connector));
  }

  // Returns the names of the plug-ins loaded from home/.ostrel/connectors.
  const std::vector<std::string> plugins =
      registry->load_from_directory(settings->home / ".ostrel" / "connectors");
  if (!plugins.empty()) {
    std::string joined;
    // Joins the names with commas, so "a" and "b" become "a, b".
    for (const auto& name : plugins) joined += (joined.empty() ? "" : ", ") + name;
    log_info("Loaded plug-in connectors: " + joined);
  }
  for (const auto& name : plugins) {
    registry->with(name, [&](BaseConnector& connector) {
      // Every plug-in starts disabled and is turned on only by a stored "enabled".
      connector.mutable_config().enabled = false;
      configure_and_connect(connector, config);
    });
  }

  // Refresh jobs run on the service's worker; the second callback broadcasts an update.
  registry->set_refresh_runner(
      [&service](std::function<void()> job) { service.post_to_worker(std::move(job)); },
      [&service] { service.broadcast_update(); });
  // Pushes never wait for a search: they list the last finished one and ask for the next.
  ConnectorRegistry* connectors = registry.get();
  service.snapshot_sources().set("spotlight", [&service, connectors] {
    connectors->request_refresh("spotlight", false);
    ojson entries = ojson::array();
    const auto settings = service.settings();
    // A disabled Spotlight yields an empty list, yet the refresh request above is still made.
    if (!connectors->last_enabled("spotlight")) return entries;
    // A file the folder listing shows already (a PDF on the Desktop) is listed there only.
    std::set<std::string> listed;
    std::error_code ec;
    for (const auto& entry : service.snapshot_sources().value("desktop")) {
      // Resolution errors skip that desktop entry; canonical form lets two spellings of one path
      // match.
      auto resolved = std::filesystem::weakly_canonical(json_string(entry, "path", ""), ec);
      if (!ec) listed.insert(resolved.string());
    }
    for (const ConnectorItem& item : connectors->last_items("spotlight")) {
      ojson entry = spotlight_entry(item, settings->inbox.excluded_patterns);
      if (!listed.contains(entry["path"].get<std::string>())) entries.push_back(std::move(entry));
    }
    return entries;
  });
  // Builds one array per connector not in kKeyedConnectors; disabled connectors get no key at all.
  service.snapshot_sources().set("connector_items", [connectors] {
    ojson all = ojson::object();
    for (const std::string& name : connectors->names()) {
      if (kKeyedConnectors.contains(name)) continue;
      connectors->request_refresh(name, false);
      if (!connectors->last_enabled(name)) continue;
      ojson items = ojson::array();
      for (const ConnectorItem& item : connectors->last_items(name))
        items.push_back(item.to_json());
      all[name] = std::move(items);
    }
    return all;
  });
  // Each connector enabled at start-up gets a first refresh, which also connects those left to a
  // worker.
  for (const auto& connector : registry->enabled()) registry->request_refresh(connector->name());
  // Spotlight item ids are the paths handed to the service as searched files.
  service.set_searched_files([connectors = registry.get()] {
    std::vector<std::filesystem::path> files;
    if (!connectors->last_enabled("spotlight")) return files;
    for (const ConnectorItem& item : connectors->last_items("spotlight")) files.emplace_back(item.id);
    return files;
  });
  service.set_connectors(std::move(registry));
}

}  // namespace ostrel
