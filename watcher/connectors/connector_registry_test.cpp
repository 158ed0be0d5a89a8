/*
 * Exercises ConnectorRegistry and the save_connector_config handler with a StubConnector whose
 * connect and fetch outcomes each test sets through public fields. The tests check several
 * behaviours. Re-registering a name replaces the connector in its original place. connect_all and
 * fetch_all skip disabled connectors and turn exceptions into logged failures. to_dict drops
 * password-format settings. Stored configuration merges into filter_rules. refresh records the
 * last items and enabled state. Stderr is captured around each call whose log lines are asserted.
 */
#include "watcher/connectors/connector_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "watcher/connectors/connector_messages.h"
#include "watcher/fake_service_test_support.h"

namespace ostrel {
namespace {

// A connector whose behaviour each test sets.
class StubConnector : public BaseConnector {
 public:
  // The display name defaults to "Stub" and shows up in the registry's "Registered connector:
  // display (name)" log line.
  StubConnector(std::string name, std::string display = "Stub") : name_(name), display_(display) {}
  std::string name() const override { return name_; }
  std::string display_name() const override { return display_; }
  // Only "token" is marked with format password, so the to_dict test can see it dropped while
  // "query" and the unlisted "extra" key stay.
  ojson config_schema() const override {
    return ojson::parse(R"({"type": "object", "properties": {
      "query": {"type": "string", "title": "Query"},
      "token": {"type": "string", "title": "Token", "format": "password"}}})");
  }
  // Counts every attempt, including ones that throw, so a test can prove the registry never tried
  // a disabled connector; connect_throws takes priority over connect_result.
  bool connect() override {
    ++connects;
    if (connect_throws) throw std::runtime_error("no route");
    set_connected(connect_result);
    return connect_result;
  }
  // Counts the call and then lets the base class do its work; the disconnect_all test expects
  // is_connected() to be false afterwards.
  void disconnect() override {
    ++disconnects;
    BaseConnector::disconnect();
  }
  // Does not check the connected state itself, so whether fetch is called at all is decided by the
  // registry alone.
  std::vector<ConnectorItem> fetch() override {
    if (fetch_throws) throw std::runtime_error("source is down");
    return items;
  }

  std::string name_, display_;
  bool connect_result = true;
  bool connect_throws = false;
  bool fetch_throws = false;
  int connects = 0, disconnects = 0;
  std::vector<ConnectorItem> items;
};

// Writes enabled into the base config so a test can build a disabled connector in one call, as
// with stub("off", false).
std::shared_ptr<StubConnector> stub(const std::string& name, bool enabled = true) {
  auto c = std::make_shared<StubConnector>(name);
  c->mutable_config().enabled = enabled;
  return c;
}

// Only the id varies: item("a") has the title "title a", the source "stub" and empty metadata.
ConnectorItem item(const std::string& id) {
  return {id, "title " + id, "stub", "", ojson::object()};
}

TEST(ConnectorRegistry, ReplacingANameKeepsItsPlaceAndWarns) {
  ConnectorRegistry registry;
  registry.register_connector(stub("notion"));
  registry.register_connector(stub("spotlight"));
  // Same name with another display name, so the log line "Notion 2 (notion)" shows that the
  // newcomer is the one registered.
  auto second = std::make_shared<StubConnector>("notion", "Notion 2");
  testing::internal::CaptureStderr();
  registry.register_connector(second);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING - Connector 'notion' already registered, replacing"),
            std::string::npos);
  EXPECT_NE(log.find("Registered connector: Notion 2 (notion)"), std::string::npos);
  // "notion" stays first although its replacement arrived after "spotlight".
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"notion", "spotlight"}));
  EXPECT_EQ(registry.get("notion"), second);

  // Unregistering disconnects the removed connector; a second unregister of the same name returns
  // false.
  EXPECT_TRUE(registry.unregister("notion"));
  EXPECT_EQ(second->disconnects, 1);
  EXPECT_FALSE(registry.unregister("notion"));
  EXPECT_EQ(registry.get("notion"), nullptr);
}

TEST(ConnectorRegistry, ConnectAndFetchIsolateFailuresAndSkipDisabled) {
  ConnectorRegistry registry;
  auto good = stub("good");
  good->items = {item("a")};
  auto refuses = stub("refuses");
  refuses->connect_result = false;
  auto throws = stub("throws");
  throws->connect_throws = true;
  auto off = stub("off", false);
  auto broken = stub("broken");
  broken->fetch_throws = true;
  // Five connectors, one per outcome: fetches fine, refuses, throws on connect, disabled, throws
  // on fetch.
  for (auto c : {good, refuses, throws, off, broken}) registry.register_connector(c);

  testing::internal::CaptureStderr();
  auto connected = registry.connect_all();
  auto fetched = registry.fetch_all();
  std::string log = testing::internal::GetCapturedStderr();

  // "off" is absent from the map, not false; "broken" connects fine because only its fetch fails.
  EXPECT_EQ(connected,
            (std::map<std::string, bool>{
                {"good", true}, {"refuses", false}, {"throws", false}, {"broken", true}}));
  EXPECT_EQ(off->connects, 0);
  EXPECT_NE(log.find("Failed to connect throws: no route"), std::string::npos);
  // "refuses" and "throws" never connected and "off" is disabled, so only "good" and "broken" are
  // fetched; the exception in "broken" still yields an entry, just an empty one.
  ASSERT_EQ(fetched.size(), 2u);  // only the enabled and connected ones
  EXPECT_EQ(fetched["good"].size(), 1u);
  EXPECT_TRUE(fetched["broken"].empty());
  EXPECT_NE(log.find("Failed to fetch from broken: source is down"), std::string::npos);

  // enabled() counts the four enabled connectors whether or not they connected.
  EXPECT_EQ(registry.enabled().size(), 4u);
  registry.disconnect_all();
  EXPECT_FALSE(good->is_connected());
  // disconnect_all also reaches the disabled connector.
  EXPECT_EQ(off->disconnects, 1);
}

TEST(ConnectorRegistry, ToDictLeavesOutPasswordSettings) {
  ConnectorRegistry registry;
  auto c = stub("notion");
  // Three kinds of rule: a plain schema string, a password-format string, and a key the schema
  // does not list.
  c->mutable_config().filter_rules = {{"query", "q"}, {"token", "secret-token"}, {"extra", 3}};
  registry.register_connector(c);
  ojson dict = registry.to_dict();
  ASSERT_EQ(dict.size(), 1u);
  std::vector<std::string> keys;
  // Keys are collected in iteration order so the order written by to_dict is checked too.
  for (const auto& entry : dict[0].items()) keys.push_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "display_name", "enabled", "connected",
                                            "refresh_interval", "config_schema", "filter_rules"}));
  EXPECT_EQ(dict[0]["filter_rules"], (ojson{{"query", "q"}, {"extra", 3}}));
  // Searching the whole dump proves the secret appears nowhere in the output, not just outside
  // filter_rules.
  EXPECT_EQ(dict[0].dump().find("secret-token"), std::string::npos);
  // The connector itself keeps the secret.
  EXPECT_EQ(c->config().filter_rules["token"], "secret-token");
}

TEST(ConnectorRegistry, StoredConfigMergesAndWritesEnabledFirst) {
  StubConnector c("notion");
  c.mutable_config().filter_rules = {{"token", "t"}, {"databases", {"d1"}}};
  // "enabled" goes into config().enabled; the other keys merge into filter_rules, keeping existing
  // ones and appending new ones at the end.
  apply_stored_config(c, {{"enabled", false}, {"query", "new"}});
  EXPECT_FALSE(c.config().enabled);
  EXPECT_EQ(c.config().filter_rules,
            (ojson{{"token", "t"}, {"databases", {"d1"}}, {"query", "new"}}));
  // stored_config writes enabled first, then the filter rules in their order.
  EXPECT_EQ(stored_config(c).dump(),
            R"({"enabled":false,"token":"t","databases":["d1"],"query":"new"})");
  // A malformed value leaves the setting alone.
  apply_stored_config(c, {{"enabled", "yes"}});
  // "yes" is a string, not a boolean, so enabled keeps its earlier false.
  EXPECT_FALSE(c.config().enabled);
}

TEST(ConnectorRegistry, RefreshKeepsTheLastResultAndConnectsFirst) {
  ConnectorRegistry registry;
  auto c = stub("spotlight");
  c->items = {item("a")};
  registry.register_connector(c);
  EXPECT_TRUE(registry.last_items("spotlight").empty());
  // begin_refresh claims the connector; a second claim fails while the first is outstanding.
  EXPECT_TRUE(registry.begin_refresh("spotlight"));
  EXPECT_FALSE(registry.begin_refresh("spotlight"));  // one at a time
  // The connector was not connected, so refresh connects it first; it returns true because the
  // items went from none to one.
  EXPECT_TRUE(registry.refresh("spotlight"));
  EXPECT_EQ(c->connects, 1);
  EXPECT_EQ(registry.last_items("spotlight").size(), 1u);
  // The same single item again counts as no change.
  EXPECT_FALSE(registry.refresh("spotlight"));  // unchanged
  // The claim is free again, so a finished refresh releases it.
  EXPECT_TRUE(registry.begin_refresh("spotlight"));

  c->fetch_throws = true;
  testing::internal::CaptureStderr();
  // A throwing fetch counts as a change here: the last items drop from one to none.
  EXPECT_TRUE(registry.refresh("spotlight"));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(registry.last_items("spotlight").empty());

  // Turning it off is a change even when the list was empty already: the pushes leave it out.
  c->fetch_throws = false;
  c->mutable_config().enabled = false;
  EXPECT_TRUE(registry.last_enabled("spotlight"));
  // Disabling flips last_enabled, which counts as a change although the items were already empty;
  // the next refresh reports none.
  EXPECT_TRUE(registry.refresh("spotlight"));
  EXPECT_FALSE(registry.last_enabled("spotlight"));
  EXPECT_TRUE(registry.last_items("spotlight").empty());
  EXPECT_FALSE(registry.refresh("spotlight"));
}

// A FakeService that hands out its own registry, so handlers reach connectors through
// RequestContext.
class ServiceWithConnectors : public FakeService {
 public:
  using FakeService::FakeService;
  ConnectorRegistry* connectors() const override { return &registry; }
  // Mutable because connectors() is const yet returns a non-const pointer.
  mutable ConnectorRegistry registry;
};

TEST(ConnectorMessages, SaveConnectorConfigKeepsOtherSettingsAndStoresTheKey) {
  ServiceWithConnectors service(ojson::object(), "/home/someone");
  auto c = stub("notion");
  c->mutable_config().filter_rules = {{"token", "t"}, {"databases", {"d1"}}};
  // Connected before the save so the test can see that disabling disconnects.
  c->connect();
  service.registry.register_connector(c);
  Platform platform;
  RequestContext ctx(service, platform, "test");

  HandlerResult result = handle_save_connector_config({{"type", "save_connector_config"},
                                                       {"connector_name", "notion"},
                                                       {"config", {{"enabled", false}}}},
                                                      ctx);
  ASSERT_TRUE(result.reply);
  EXPECT_EQ((*result.reply)["type"], "connector_config_saved");
  EXPECT_EQ((*result.reply)["success"], true);
  EXPECT_EQ((*result.reply)["connector_name"], "notion");
  // Stored under name + "_connector": the save sent only enabled, yet the existing token and
  // databases are kept, with enabled written first.
  EXPECT_EQ(service.stored["notion_connector"].dump(),
            R"({"enabled":false,"token":"t","databases":["d1"]})");
  EXPECT_FALSE(c->is_connected());
  ASSERT_EQ(result.follow_ups.size(), 1u);
  // A successful save asks for exactly one broadcast_update.
  EXPECT_EQ(result.follow_ups[0].kind, FollowUp::Kind::broadcast_update);

  // The message needs no "type" field; re-enabling reconnects the connector and merges the new
  // "query".
  result = handle_save_connector_config(
      {{"connector_name", "notion"}, {"config", {{"enabled", true}, {"query", "x"}}}}, ctx);
  EXPECT_TRUE(c->is_connected());
  EXPECT_EQ(c->config().filter_rules["query"], "x");

  // An unknown connector gives a failure reply, still asks for a broadcast, and stores nothing.
  result = handle_save_connector_config({{"connector_name", "jira"}}, ctx);
  EXPECT_EQ((*result.reply)["success"], false);
  EXPECT_EQ((*result.reply)["error"], "Unknown connector: jira");
  ASSERT_EQ(result.follow_ups.size(), 1u);
  EXPECT_EQ(result.follow_ups[0].kind, FollowUp::Kind::broadcast_update);
  EXPECT_FALSE(service.stored.contains("jira_connector"));
}

}  // namespace
}  // namespace ostrel
