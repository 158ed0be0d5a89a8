/*
 * Wires the registry's Notion and Gmail connectors into the watcher's request handlers and
 * dashboard push keys. install_notion_gmail picks both connectors out of the registry and
 * publishes a Module through the atomic g_module. It also registers the snapshot sources and
 * returns a handle whose deleter tears everything down. The save handlers write the config, then
 * reconfigure the connector under its registry lock, then reply with a status and queue a
 * broadcast and a forced refresh. The follow-ups and the sign-in callback re-read g_module when
 * they run, so once teardown has cleared it or set closing they do nothing.
 */
#include "watcher/connectors/notion_gmail_service.h"

#include <atomic>
#include <stdexcept>

#include "core/log.h"
#include "watcher/connectors/connector_registry.h"
#include "watcher/connectors/gmail_connector.h"
#include "watcher/connectors/gmail_message.h"
#include "watcher/connectors/notion_connector.h"
#include "watcher/settings/settings_platform.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {

// The two connectors as the registry holds them; every call into one goes through the registry's
// lock for it, so a save, a status and a fetch on a worker never meet inside a connector.
struct Module {
  VarnholtService& service;
  ConnectorRegistry& registry;
  std::shared_ptr<NotionConnector> notion;
  std::shared_ptr<GmailConnector> gmail;
  // Set first in the handle's deleter so callbacks still in flight stop asking for refreshes.
  std::atomic<bool> closing{false};
  Module(VarnholtService& s, ConnectorRegistry& r) : service(s), registry(r) {}
};

// Set by install_notion_gmail and cleared by its handle; while it is null every handler answers
// that the connectors are not running.
std::atomic<Module*> g_module{nullptr};

// Returns a copy of the object under key, or an empty object when the key is missing or holds
// anything but an object, so callers can read fields without checks.
ojson section(const ojson& config, const char* key) {
  auto it = config.find(key);
  return it != config.end() && it->is_object() ? *it : ojson::object();
}

// Keeps only string elements, so ["a", 3, null] becomes ["a"]; anything that is not an array gives
// [].
ojson string_array(const ojson& value) {
  ojson out = ojson::array();
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (v.is_string()) out.push_back(v);
  }
  return out;
}

// Missing fields fall back to disabled, an empty token, no databases and the checkbox filter on.
ConnectorConfig notion_connector_config(const ojson& stored) {
  ConnectorConfig c;
  c.enabled = json_bool(stored, "enabled", false);
  c.filter_rules = {{"token", json_string(stored, "token")},
                    {"database_ids", string_array(stored.value("database_ids", ojson::array()))},
                    {"checkbox_filter", json_bool(stored, "checkbox_filter", true)}};
  return c;
}

// Normalises stored or requested Gmail settings to a fixed set of keys with defaults, so both the
// saved config and the connector see the same shape.
ojson gmail_values(const ojson& stored) {
  return {{"enabled", json_bool(stored, "enabled", false)},
          {"import_starred", json_bool(stored, "import_starred", true)},
          {"labels", string_array(stored.value("labels", ojson::array()))},
          {"archive_after_import", json_bool(stored, "archive_after_import", false)},
          {"max_results", json_int(stored, "max_results", 20)}};
}

// The connector gets every setting except enabled as its filter rules; enabled goes into the
// config's own flag.
ConnectorConfig gmail_connector_config(const ojson& values) {
  ConnectorConfig c;
  c.enabled = json_bool(values, "enabled", false);
  c.filter_rules = values;
  c.filter_rules.erase("enabled");
  return c;
}

// The Notion settings as the dashboard may see them: everything but the token.
ojson notion_public(const ojson& config) {
  ojson stored = section(config, "notion_connector");
  return {{"enabled", json_bool(stored, "enabled", false)},
          {"database_ids", string_array(stored.value("database_ids", ojson::array()))},
          {"checkbox_filter", json_bool(stored, "checkbox_filter", true)}};
}

// token_set is read from the stored config rather than from the connector, so it reflects what was
// saved even before a connect.
ojson notion_status(Module& m, const ojson& config) {
  bool token_set = !json_string(section(config, "notion_connector"), "token").empty();
  return {{"token_set", token_set},
          {"connected", m.notion->is_connected()},
          {"error", m.notion->last_error()}};
}

// The error_code overload is used so a missing or unreadable credentials file reads as false
// rather than throwing.
ojson gmail_status(Module& m, const std::filesystem::path& home) {
  auto credentials = home / ".ostrel" / "gmail-credentials.json";
  std::error_code ec;
  return {{"state", m.gmail->sign_in_state()},
          {"connected", m.gmail->is_connected()},
          {"error", m.gmail->last_error()},
          {"credentials_file", credentials.string()},
          {"credentials_present", std::filesystem::is_regular_file(credentials, ec)}};
}

// The push entries of the last finished fetch; asks for the next one when that is older than the
// connector's refresh interval. Never waits for a fetch.
ojson last_entries(ConnectorRegistry& registry, const std::string& name,
                   ojson (*to_entry)(const ConnectorItem&)) {
  registry.request_refresh(name, false);
  ojson entries = ojson::array();
  // A disabled connector shows no entries even if items from an earlier enabled run are still
  // held.
  if (!registry.last_enabled(name)) return entries;
  for (const ConnectorItem& item : registry.last_items(name)) entries.push_back(to_entry(item));
  return entries;
}

// Applies a configuration and connects or disconnects, under the connector's lock.
void reconfigure(Module& m, const std::string& name, const ConnectorConfig& config,
                 bool connect) {
  // Both steps run inside one registry lock, so a worker fetch never sees the new config with the
  // old connection state.
  m.registry.with(name, [&](BaseConnector& connector) {
    connector.on_config_changed(config);
    if (connect) {
      connector.connect();
    } else {
      connector.disconnect();
    }
  });
}

// The module is looked up when the follow-up runs, not when it is made, so a refresh queued just
// before teardown is dropped.
FollowUp refresh_now(const std::string& name) {
  return FollowUp::loop([name] {
    Module* m = g_module.load();
    if (m && !m->closing) m->registry.request_refresh(name, true);
  });
}

Module* module_or_null() { return g_module.load(); }

HandlerResult not_ready(const char* type) {
  return failure(make_reply(type), {{"error", "The connectors are not running"}});
}

}  // namespace

// Saves the Notion settings, then reconfigures the connector and replies with token-free settings
// and status. The reply is sent even when the save failed, and then a broadcast and a forced
// refresh follow.
HandlerResult handle_save_notion_config(const ojson& request, RequestContext& ctx) {
  Module* m = module_or_null();
  if (!m) return not_ready("notion_config_saved");
  ojson ids = ojson::array();
  std::vector<std::string> sent_ids;
  read_string_list(request, "database_ids", sent_ids);
  for (const auto& id : sent_ids) ids.push_back(id);
  const bool enabled = json_bool(request, "enabled", false);
  const bool checkbox_filter = json_bool(request, "checkbox_filter", true);
  const std::string sent_token = json_string(request, "token");
  const std::string stored_token =
      json_string(section(ctx.service.config(), "notion_connector"), "token");

  // An empty token keeps the stored one; a new one that Notion refuses outright does not replace
  // a stored one either.
  std::string token = sent_token.empty() ? stored_token : sent_token;
  std::string refused;
  // An unchanged token is not checked again, which saves a request on every save.
  if (!sent_token.empty() && sent_token != stored_token) {
    auto check = m->notion->check_token(sent_token);
    // rfind with position 0 is a prefix test: only errors starting with "HTTP 401" count as a
    // refusal.
    if (!check.ok && check.error.rfind("HTTP 401", 0) == 0) {
      refused = "Notion connector: failed to connect: " + check.error;
      log_error(refused);
      token = stored_token;
    }
  }
  ojson stored = {{"enabled", enabled},
                  {"token", token},
                  {"database_ids", ids},
                  {"checkbox_filter", checkbox_filter}};
  auto save_error =
      ctx.service.update_config([&](ojson& config) { config["notion_connector"] = stored; });
  // The connector is reconfigured even when the save failed, and it connects only when enabled
  // with a non-empty token; otherwise it is disconnected.
  reconfigure(*m, "notion", notion_connector_config(stored), enabled && !token.empty());
  ojson reply = make_reply("notion_config_saved");
  reply["success"] = !save_error && refused.empty();
  // Reads the config back after the update and passes it through notion_public, so the reply never
  // carries the token.
  reply["config"] = notion_public(ctx.service.config());
  reply["notion_status"] = notion_status(*m, ctx.service.config());
  // A save error takes precedence over a refused token in the error field; both make success
  // false.
  if (save_error) reply["error"] = *save_error;
  else if (!refused.empty()) reply["error"] = refused;
  return HandlerResult::of(std::move(reply))
      .then(FollowUp::broadcast())
      .then(refresh_now("notion"));
}

// Checks a token without saving anything: the sent token, else the stored one. Failing to list the
// shared databases does not fail the test; it only changes the message.
HandlerResult handle_test_notion_connection(const ojson& request, RequestContext& ctx) {
  Module* m = module_or_null();
  if (!m) return not_ready("notion_connection_tested");
  std::string token = json_string(request, "token");
  if (token.empty()) token = json_string(section(ctx.service.config(), "notion_connector"), "token");
  ojson reply = make_reply("notion_connection_tested");
  if (token.empty()) return failure(std::move(reply), {{"error", "No token set"}});
  auto check = m->notion->check_token(token);
  if (!check.ok) return failure(std::move(reply), {{"error", check.error}});
  std::string error;
  auto databases = m->notion->shared_databases(token, error);
  reply["success"] = true;
  reply["bot_name"] = check.bot_name;
  // One database reads "1 database", any other count, zero included, reads "N databases".
  reply["message"] = "Connected as " + check.bot_name + "; " + std::to_string(databases.size()) +
                     (databases.size() == 1 ? " database" : " databases") + " shared with it";
  if (!error.empty()) reply["message"] = "Connected as " + check.bot_name + "; databases: " + error;
  ojson list = ojson::array();
  for (const auto& db : databases) list.push_back({{"id", db.id}, {"title", db.title}, {"url", db.url}});
  reply["databases"] = std::move(list);
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_save_gmail_config(const ojson& request, RequestContext& ctx) {
  Module* m = module_or_null();
  if (!m) return not_ready("gmail_config_saved");
  ojson values = gmail_values(request);
  // Clamped before saving, so 0 is stored as 1 and 1000 as 500.
  values["max_results"] = std::clamp<long long>(json_int(values, "max_results", 20), 1, 500);
  auto save_error =
      ctx.service.update_config([&](ojson& config) { config["gmail_connector"] = values; });
  // Gmail connects whenever enabled; sign-in state is left to the connector.
  reconfigure(*m, "gmail", gmail_connector_config(values), json_bool(values, "enabled", false));
  ojson reply = make_reply("gmail_config_saved");
  reply["success"] = !save_error;
  reply["config"] = values;
  reply["gmail_status"] = gmail_status(*m, ctx.settings().home);
  if (save_error) reply["error"] = *save_error;
  return HandlerResult::of(std::move(reply))
      .then(FollowUp::broadcast())
      .then(refresh_now("gmail"));
}

HandlerResult handle_get_settings_with_web_connectors(const ojson& request, RequestContext& ctx) {
  HandlerResult result = handle_get_settings(request, ctx);
  Module* m = module_or_null();
  // Without a reply, or when the module is not installed, the plain settings reply goes out
  // unchanged.
  if (!result.reply || !m) return result;
  ojson config = ctx.service.config();
  (*result.reply)["notion_connector"] = notion_public(config);
  (*result.reply)["notion_status"] = notion_status(*m, config);
  (*result.reply)["gmail_status"] = gmail_status(*m, ctx.settings().home);
  return result;
}

// Throws logic_error when the registry is missing or either connector is absent or of another
// type, so a wrong start-up order fails at once.
std::shared_ptr<void> install_notion_gmail(VarnholtService& service) {
  ConnectorRegistry* registry = service.connectors();
  if (!registry) throw std::logic_error("install_notion_gmail needs the connectors installed");
  auto notion = std::dynamic_pointer_cast<NotionConnector>(registry->get("notion"));
  auto gmail = std::dynamic_pointer_cast<GmailConnector>(registry->get("gmail"));
  if (!notion || !gmail) throw std::logic_error("the Notion and Gmail connectors are not registered");
  auto module = std::make_shared<Module>(service, *registry);
  module->notion = std::move(notion);
  module->gmail = std::move(gmail);
  Module* raw = module.get();
  // Like refresh_now, the sign-in callback goes through g_module, so a sign-in that finishes
  // during teardown requests nothing.
  module->gmail->set_on_signed_in([] {
    Module* m = g_module.load();
    if (m && !m->closing) m->registry.request_refresh("gmail", true);
  });
  // Published only after both connectors and the callback are in place, so a handler never sees a
  // half-built module.
  g_module.store(raw);

  // The snapshot sources capture the registry pointer rather than the module.
  service.snapshot_sources().set("notion", [registry] {
    return last_entries(*registry, "notion", notion_dashboard_entry);
  });
  service.snapshot_sources().set("gmail", [registry] {
    return last_entries(*registry, "gmail", gmail_dashboard_entry);
  });
  // The handle's pointer is the raw module, while the deleter's captured shared_ptr owns it.
  // Teardown runs in this order: set closing, clear the global so new handlers get not_ready, wait
  // for any sign-in, take each connector's lock once, and only then free the module.
  return std::shared_ptr<void>(raw, [module](void*) mutable {
    module->closing = true;
    g_module.store(nullptr);
    module->gmail->wait_for_sign_in();
    // A worker may still be inside a fetch: it holds the connector's lock until it ends.
    module->registry.with("notion", [](BaseConnector&) {});
    module->registry.with("gmail", [](BaseConnector&) {});
    module.reset();
  });
}

}  // namespace ostrel
