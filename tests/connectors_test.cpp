// Connectors through the real watcher: the built-ins and a plug-in listed, a name search over a
// fixture folder in the next push, a plug-in configured, and a plug-in nobody should run refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

class Connectors : public ::testing::Test {
 protected:
  // A port of 0 means no free port was found. The connectors folder is where add_plugin puts
  // plug-ins, and both folders get mode 0755 explicitly, so their permissions do not depend on the
  // umask.
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    fs::create_directories(home_.path() / "projects");
    plugins_ = home_.path() / ".ostrel" / "connectors";
    fs::create_directories(plugins_);
    fs::permissions(home_.path() / ".ostrel", fs::perms(0755));
    fs::permissions(plugins_, fs::perms(0755));
  }

  // Copies the example plug-in under the name `as`; its mode decides what the watcher does with
  // it, as the plug-in test checks: 0644 loads, 0666 is refused as writable by group or others.
  void add_plugin(const std::string& as, fs::perms mode) {
    fs::copy_file(OSTREL_EXAMPLE_PLUGIN, plugins_ / as);
    fs::permissions(plugins_ / as, mode);
  }

  // The configuration is written before the watcher starts; extra_config is spliced in before the
  // closing brace, so it must begin with a comma, as in the last test.
  void start(const std::string& extra_config = "") {
    home_.write(".varnholt-config.json",
                R"({"websocket_port": )" + std::to_string(port_) + R"(, "watch_dirs": [")" +
                    (home_.path() / "projects").string() + R"("], "file_search_backend": "walk")" +
                    extra_config + "}");
    watcher_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    ASSERT_TRUE(watcher_);
    ASSERT_TRUE(watcher_->wait_for_port(port_)) << watcher_->log();
    ASSERT_TRUE(client_.connect(port_));
    // The initial snapshot is awaited before any request is sent.
    ASSERT_TRUE(client_.receive_type("initial"));
  }

  // Gives a null ojson when no reply of that type arrives, so the caller's checks on its fields
  // fail instead of the test stopping here.
  ojson request(const ojson& message, const std::string& reply_type) {
    client_.send_json(message);
    auto reply = client_.receive_type(reply_type);
    return reply ? *reply : ojson();
  }

  ojson schemas() {
    return request({{"type", "get_connector_schemas"}}, "connector_schemas")["connectors"];
  }

  // Returns a pointer into `list`, valid only while that list is alive and unchanged; the plug-in
  // test finds "echo" again after reassigning the list.
  static const ojson* find(const ojson& list, const std::string& name) {
    for (const auto& c : list)
      if (c["name"] == name) return &c;
    return nullptr;
  }

  TempHome home_;
  int port_ = 0;
  fs::path plugins_;
  std::unique_ptr<RunningProgram> watcher_;
  WsClient client_;
};

// With the query "invoice*" under papers, the two names starting with invoice match in either
// case, including one in a subfolder; notes.md has the word only in its text and is not listed,
// and the Desktop file lies outside the restriction.
TEST_F(Connectors, FileSearchResultsArriveInTheNextPush) {
  home_.write("papers/invoice-march.pdf", "pdf");
  home_.write("papers/old/Invoice-2019.txt", "txt");
  home_.write("papers/notes.md", "an invoice in the text");
  home_.write("Desktop/invoice-desk.pdf", "on the desktop");
  start();

  ojson saved = request({{"type", "save_spotlight_config"},
                         {"enabled", true},
                         {"query", "invoice*"},
                         {"path_restriction", (home_.path() / "papers").string()}},
                        "spotlight_config_saved");
  EXPECT_EQ(saved["success"], true) << saved;
  EXPECT_EQ(saved["config"]["query"], "invoice*");
  EXPECT_EQ(saved["config"]["source_file_mtime"], 0);

  std::vector<std::string> names;
  // Several updates can arrive before the search result, so updates are read until one lists
  // exactly two names, with the list cleared each time.
  ASSERT_TRUE(wait_until([&] {
    auto update = client_.receive_type("update", 2s);
    if (!update) return false;
    names.clear();
    for (const auto& e : (*update)["spotlight"]) names.push_back(e["name"]);
    std::sort(names.begin(), names.end());
    return names.size() == 2;
  })) << watcher_->log();
  EXPECT_EQ(names, (std::vector<std::string>{"Invoice-2019.txt", "invoice-march.pdf"}));

  // Stored as one key; the restriction kept the Desktop file out, and with no restriction a
  // Desktop file is listed under the Desktop only.
  ojson stored = ojson::parse(home_.read(".varnholt-config.json"));
  EXPECT_EQ(stored["spotlight_connector"]["enabled"], true);
  EXPECT_EQ(stored["spotlight_connector"]["path_restriction"], (home_.path() / "papers").string());

  // No path_restriction this time, so the search covers the home and reaches the Desktop file.
  request({{"type", "save_spotlight_config"}, {"enabled", true}, {"query", "invoice-desk*"}},
          "spotlight_config_saved");
  bool desktop_only = wait_until(
      [&] {
        auto update = client_.receive_type("update", 2s);
        if (!update) return false;
        bool on_desktop = false;
        for (const auto& e : (*update)["desktop"])
          on_desktop = on_desktop || e["name"] == "invoice-desk.pdf";
        // The Desktop file must show under "desktop" while "spotlight" stays empty.
        return on_desktop && (*update)["spotlight"].empty();
      },
      8s);
  EXPECT_TRUE(desktop_only) << watcher_->log();
}

TEST_F(Connectors, PluginIsListedConfiguredAndARiskyOneRefused) {
  // Three plug-ins: one loadable, one refused for its mode, and one whose name begins with an
  // underscore, which must not appear in the log at all.
  add_plugin("echo_connector.so", fs::perms(0644));
  add_plugin("risky.so", fs::perms(0666));
  add_plugin("_draft.so", fs::perms(0644));
  start();

  ojson list = schemas();
  ASSERT_TRUE(find(list, "spotlight")) << list;
  const ojson* echo = find(list, "echo");
  ASSERT_TRUE(echo) << list;
  EXPECT_EQ((*echo)["enabled"], false);
  EXPECT_EQ((*echo)["display_name"], "Echo");
  EXPECT_TRUE(watcher_->wait_for_log("Failed to load connector from " +
                                     (plugins_ / "risky.so").string() +
                                     ": refused: is writable by group or others"));
  EXPECT_EQ(watcher_->log_count("_draft"), 0u);

  ojson saved = request({{"type", "save_connector_config"},
                         {"connector_name", "echo"},
                         {"config", {{"enabled", true}, {"lines", "one\ntwo"}, {"secret", "s3"}}}},
                        "connector_config_saved");
  EXPECT_EQ(saved["success"], true) << saved;
  list = schemas();
  echo = find(list, "echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["enabled"], true);
  EXPECT_EQ((*echo)["connected"], true);
  EXPECT_EQ((*echo)["filter_rules"], (ojson{{"lines", "one\ntwo"}}));  // the secret stays home
  ojson stored = ojson::parse(home_.read(".varnholt-config.json"));
  EXPECT_EQ(stored["echo_connector"].dump(),
            R"({"enabled":true,"lines":"one\ntwo","secret":"s3"})");

  // An unknown connector name gets an error reply, and the watcher still pushes an update
  // afterwards.
  ojson unknown = request({{"type", "save_connector_config"}, {"connector_name", "jira"}},
                          "connector_config_saved");
  EXPECT_EQ(unknown["error"], "Unknown connector: jira");
  EXPECT_TRUE(client_.receive_type("update"));
}

// The plug-in is enabled in the configuration written before start, so it is connected without any
// save request.
TEST_F(Connectors, PluginEnabledInTheConfigurationConnectsAtStart) {
  add_plugin("echo_connector.so", fs::perms(0644));
  start(R"(, "echo_connector": {"enabled": true, "lines": "x"})");
  const ojson* echo = nullptr;
  ojson list = schemas();
  echo = find(list, "echo");
  ASSERT_TRUE(echo) << list;
  EXPECT_EQ((*echo)["connected"], true);
  EXPECT_EQ((*echo)["filter_rules"]["lines"], "x");
}

}  // namespace
}  // namespace ostrel::test
