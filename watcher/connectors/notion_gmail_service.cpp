#include "watcher/connectors/notion_gmail_service.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/log.h"
#include "watcher/connectors/gmail_connector.h"
#include "watcher/connectors/gmail_message.h"
#include "watcher/connectors/notion_connector.h"
#include "watcher/settings/settings_platform.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;

// One connector, its lock, and its last fetched push entries.
template <typename C>
struct Slot {
  std::shared_ptr<C> connector;
  std::mutex use;  // one thread at a time inside the connector
  std::mutex cache_mutex;
  ojson entries = ojson::array();
  std::optional<Clock::time_point> fetched;
  std::atomic<bool> fetching{false};
};

struct Module {
  VarnholtService& service;
  Slot<NotionConnector> notion;
  Slot<GmailConnector> gmail;
  std::atomic<bool> closing{false};
  std::weak_ptr<Module> self;  // what queued work holds: it may outlive the module
  explicit Module(VarnholtService& s) : service(s) {}
};

std::atomic<Module*> g_module{nullptr};
std::shared_ptr<NotionConnector> g_notion;
std::shared_ptr<GmailConnector> g_gmail;

constexpr std::chrono::seconds kRefreshGap{30};

ojson section(const ojson& config, const char* key) {
  auto it = config.find(key);
  return it != config.end() && it->is_object() ? *it : ojson::object();
}

ojson string_array(const ojson& value) {
  ojson out = ojson::array();
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (v.is_string()) out.push_back(v);
  }
  return out;
}

ConnectorConfig notion_connector_config(const ojson& stored) {
  ConnectorConfig c;
  c.enabled = json_bool(stored, "enabled", false);
  c.filter_rules = {{"token", json_string(stored, "token")},
                    {"database_ids", string_array(stored.value("database_ids", ojson::array()))},
                    {"checkbox_filter", json_bool(stored, "checkbox_filter", true)}};
  return c;
}

ojson gmail_values(const ojson& stored) {
  return {{"enabled", json_bool(stored, "enabled", false)},
          {"import_starred", json_bool(stored, "import_starred", true)},
          {"labels", string_array(stored.value("labels", ojson::array()))},
          {"archive_after_import", json_bool(stored, "archive_after_import", false)},
          {"max_results", json_int(stored, "max_results", 20)}};
}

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

ojson notion_status(Module& m, const ojson& config) {
  bool token_set = !json_string(section(config, "notion_connector"), "token").empty();
  return {{"token_set", token_set},
          {"connected", m.notion.connector->is_connected()},
          {"error", m.notion.connector->last_error()}};
}

ojson gmail_status(Module& m, const std::filesystem::path& home) {
  auto credentials = home / ".ostrel" / "gmail-credentials.json";
  std::error_code ec;
  return {{"state", m.gmail.connector->sign_in_state()},
          {"connected", m.gmail.connector->is_connected()},
          {"error", m.gmail.connector->last_error()},
          {"credentials_file", credentials.string()},
          {"credentials_present", std::filesystem::is_regular_file(credentials, ec)}};
}

// Fetches on the calling thread and pushes an update when the items changed.
template <typename C, typename ToEntry>
void refresh(Module& m, Slot<C>& slot, ToEntry to_entry, const char* label) {
  ojson entries = ojson::array();
  {
    std::lock_guard use(slot.use);
    C& c = *slot.connector;
    if (c.config().enabled) {
      if (!c.is_connected()) c.connect();
      try {
        for (const auto& item : c.fetch_and_filter()) entries.push_back(to_entry(item));
      } catch (const std::exception& e) {
        log_error(std::string("Error fetching ") + label + " items: " + e.what());
      }
    }
  }
  bool changed;
  {
    std::lock_guard lock(slot.cache_mutex);
    changed = entries != slot.entries;
    slot.entries = std::move(entries);
    slot.fetched = Clock::now();
  }
  slot.fetching = false;
  if (changed && !m.closing) m.service.broadcast_update();
}

void refresh_notion(Module& m) { refresh(m, m.notion, notion_dashboard_entry, "Notion"); }
void refresh_gmail(Module& m) { refresh(m, m.gmail, gmail_dashboard_entry, "Gmail"); }

// Asks a worker for a fetch unless one runs; `now` skips the refresh gap.
template <typename C>
void request_refresh(Module& m, Slot<C>& slot, void (*run)(Module&), bool now) {
  {
    std::lock_guard lock(slot.cache_mutex);
    if (!now && slot.fetched && Clock::now() - *slot.fetched < kRefreshGap) return;
  }
  if (slot.fetching.exchange(true)) return;
  m.service.post_to_worker([weak = m.self, run] {
    auto alive = weak.lock();
    if (alive && !alive->closing) run(*alive);
  });
}

template <typename C>
ojson cached_entries(Module& m, Slot<C>& slot, void (*run)(Module&)) {
  request_refresh(m, slot, run, false);
  std::lock_guard lock(slot.cache_mutex);
  return slot.entries;
}

Module* module_or_null() { return g_module.load(); }

HandlerResult not_ready(const char* type) {
  return failure(make_reply(type), {{"error", "The connectors are not running"}});
}

}  // namespace

std::shared_ptr<NotionConnector> installed_notion() { return g_notion; }
std::shared_ptr<GmailConnector> installed_gmail() { return g_gmail; }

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
  if (!sent_token.empty() && sent_token != stored_token) {
    auto check = m->notion.connector->check_token(sent_token);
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
  {
    std::lock_guard use(m->notion.use);
    m->notion.connector->on_config_changed(notion_connector_config(stored));
    if (enabled && !token.empty()) {
      m->notion.connector->connect();
    } else {
      m->notion.connector->disconnect();
    }
  }
  ojson reply = make_reply("notion_config_saved");
  reply["success"] = !save_error && refused.empty();
  reply["config"] = notion_public(ctx.service.config());
  reply["notion_status"] = notion_status(*m, ctx.service.config());
  if (save_error) reply["error"] = *save_error;
  else if (!refused.empty()) reply["error"] = refused;
  return HandlerResult::of(std::move(reply))
      .then(FollowUp::broadcast())
      .then(FollowUp::loop([weak = m->self] {
        if (auto alive = weak.lock()) request_refresh(*alive, alive->notion, refresh_notion, true);
      }));
}

HandlerResult handle_test_notion_connection(const ojson& request, RequestContext& ctx) {
  Module* m = module_or_null();
  if (!m) return not_ready("notion_connection_tested");
  std::string token = json_string(request, "token");
  if (token.empty()) token = json_string(section(ctx.service.config(), "notion_connector"), "token");
  ojson reply = make_reply("notion_connection_tested");
  if (token.empty()) return failure(std::move(reply), {{"error", "No token set"}});
  auto check = m->notion.connector->check_token(token);
  if (!check.ok) return failure(std::move(reply), {{"error", check.error}});
  std::string error;
  auto databases = m->notion.connector->shared_databases(token, error);
  reply["success"] = true;
  reply["bot_name"] = check.bot_name;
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
  values["max_results"] = std::clamp<long long>(json_int(values, "max_results", 20), 1, 500);
  auto save_error =
      ctx.service.update_config([&](ojson& config) { config["gmail_connector"] = values; });
  {
    std::lock_guard use(m->gmail.use);
    m->gmail.connector->on_config_changed(gmail_connector_config(values));
    if (json_bool(values, "enabled", false)) {
      m->gmail.connector->connect();
    } else {
      m->gmail.connector->disconnect();
    }
  }
  ojson reply = make_reply("gmail_config_saved");
  reply["success"] = !save_error;
  reply["config"] = values;
  reply["gmail_status"] = gmail_status(*m, ctx.settings().home);
  if (save_error) reply["error"] = *save_error;
  return HandlerResult::of(std::move(reply))
      .then(FollowUp::broadcast())
      .then(FollowUp::loop([weak = m->self] {
        if (auto alive = weak.lock()) request_refresh(*alive, alive->gmail, refresh_gmail, true);
      }));
}

HandlerResult handle_get_settings_with_web_connectors(const ojson& request, RequestContext& ctx) {
  HandlerResult result = handle_get_settings(request, ctx);
  Module* m = module_or_null();
  if (!result.reply || !m) return result;
  ojson config = ctx.service.config();
  (*result.reply)["notion_connector"] = notion_public(config);
  (*result.reply)["notion_status"] = notion_status(*m, config);
  (*result.reply)["gmail_status"] = gmail_status(*m, ctx.settings().home);
  return result;
}

std::shared_ptr<void> install_notion_gmail(VarnholtService& service) {
  auto module = std::make_shared<Module>(service);
  auto settings = service.settings();
  const ojson config = service.config();
  const auto home = settings->home;
  Module* raw = module.get();
  module->self = module;

  module->notion.connector = std::make_shared<NotionConnector>(
      notion_connector_config(section(config, "notion_connector")), settings->notion_api_url);
  GmailOptions gmail;
  gmail.credentials_file = home / ".ostrel" / "gmail-credentials.json";
  gmail.token_file = home / ".ostrel" / "gmail-token.json";
  gmail.api_url = settings->gmail_api_url;
  const Platform& platform = service.platform();
  gmail.open_url = [&platform](const std::string& url) -> std::optional<std::string> {
    if (!platform.opener) return std::string("no opener on this system");
    return platform.opener->open(url);
  };
  gmail.on_signed_in = [weak = module->self] {
    auto alive = weak.lock();
    if (alive && !alive->closing) request_refresh(*alive, alive->gmail, refresh_gmail, true);
  };
  module->gmail.connector = std::make_shared<GmailConnector>(
      gmail_connector_config(gmail_values(section(config, "gmail_connector"))), std::move(gmail));
  g_notion = module->notion.connector;
  g_gmail = module->gmail.connector;
  g_module.store(raw);

  service.snapshot_sources().set("notion",
                                 [raw] { return cached_entries(*raw, raw->notion, refresh_notion); });
  service.snapshot_sources().set("gmail",
                                 [raw] { return cached_entries(*raw, raw->gmail, refresh_gmail); });
  // Connected at once when enabled (Notion only with a token), away from the start-up path.
  if (module->notion.connector->config().enabled) {
    request_refresh(*raw, raw->notion, refresh_notion, true);
  }
  if (module->gmail.connector->config().enabled) {
    request_refresh(*raw, raw->gmail, refresh_gmail, true);
  }
  return std::shared_ptr<void>(raw, [module](void*) mutable {
    module->closing = true;
    g_module.store(nullptr);
    module->gmail.connector->wait_for_sign_in();
    g_notion.reset();
    g_gmail.reset();
    // A worker may still be inside a fetch: it holds the slot's lock until it ends.
    { std::lock_guard a(module->notion.use); }
    { std::lock_guard b(module->gmail.use); }
    module.reset();
  });
}

}  // namespace ostrel
