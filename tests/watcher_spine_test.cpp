// Black-box tests of varnholt-service's spine: start-up and stop, the WebSocket protocol, the core
// messages and the HTTP server, against the real program in a temporary home.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Lists the keys in the object's iteration order. The tests compare the result with a fixed
// vector, so order counts as well as the set of keys.
std::vector<std::string> keys_of(const ojson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Each test gets a fresh temporary home and a port found free in SetUp. The service starts only
// when the test calls start, so files can be prepared first.
class WatcherSpine : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    // free_port returns 0 when it cannot bind, so the test stops here.
    ASSERT_NE(port_, 0);
  }

  // Starts the service with a one-second quiet period and `extra` keys in its configuration.
  void start(const std::string& extra = "",
             std::vector<std::pair<std::string, std::string>> env = {}) {
    // For example, port 5000 with an empty extra gives {"websocket_port": 5000,
    // "debounce_seconds": 1, "watch_dirs": ["<home>/Projects"]}. extra is pasted before the
    // closing brace, so it must begin with a comma.
    std::string config = R"({"websocket_port": )" + std::to_string(port_) +
                         R"(, "debounce_seconds": 1, "watch_dirs": [")" +
                         (home_.path() / "Projects").string() + R"("])" + extra + "}";
    home_.write(".varnholt-config.json", config);
    service_ = RunningProgram::start(
        {built_program("watcher/varnholt-service"), home_.path(), std::move(env)});
    ASSERT_TRUE(service_);
    // This log line is the readiness mark for every test; the full log is printed on failure.
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
  }

  void connect(WsClient& client) {
    // The first message on a connection must be "initial". It is consumed here, so the test begins
    // with whatever comes next.
    ASSERT_TRUE(client.connect(port_));
    auto initial = client.receive_json();
    ASSERT_TRUE(initial);
    ASSERT_EQ(json_string(*initial, "type"), "initial");
  }

  TempHome home_;
  int port_ = 0;
  std::unique_ptr<RunningProgram> service_;
};

TEST_F(WatcherSpine, InitialComesFirstAndUpdateCarriesTheSameKeysPlusMemoryStats) {
  start();
  WsClient client;
  ASSERT_TRUE(client.connect(port_));
  auto initial = client.receive_json();
  ASSERT_TRUE(initial);
  const std::vector<std::string> expected = {"type",
                                             "timestamp",
                                             "projects",
                                             "inbox",
                                             "desktop",
                                             "spotlight",
                                             "notion",
                                             "gmail",
                                             "reminders",
                                             "paused_reminders",
                                             "paused_inbox_routing",
                                             "reminder_count",
                                             "config_error",
                                             "connector_items"};
  // A new dashboard also learns what the pushes before it told the others.
  auto initial_keys = expected;
  // The initial message has the update keys plus these three, appended in this order.
  initial_keys.insert(initial_keys.end(), {"prompt_executions", "auto_refine_status", "editor_available"});
  EXPECT_EQ(keys_of(*initial), initial_keys);
  EXPECT_EQ(json_string(*initial, "type"), "initial");

  ASSERT_TRUE(client.send_json({{"type", "rescan"}}));
  // receive_type skips any other messages, such as pushes already queued.
  auto update = client.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  auto with_stats = expected;
  with_stats.push_back("memory_stats");
  EXPECT_EQ(keys_of(*update), with_stats);
  // No files changed between the two scans, so the projects part must match.
  EXPECT_EQ((*update)["projects"], (*initial)["projects"]);
  EXPECT_TRUE(service_->wait_for_log("Rescan requested by client 127.0.0.1:"));
}

TEST_F(WatcherSpine, IgnoredMessagesGetNoReplyAndTheConnectionStaysOpen) {
  start();
  WsClient client;
  connect(client);
  // Text that is not JSON, JSON that is not an object, an object without a type, a non-string type
  // and an unknown type. None of these should get a reply.
  const std::vector<std::string> ignored = {"hello",
                                            "[1, 2]",
                                            "42",
                                            "{}",
                                            R"({"type": 5})",
                                            R"({"type": "no_such_message"})"};
  // Each send only has to succeed; a closed connection would fail here.
  for (const auto& text : ignored) ASSERT_TRUE(client.send(text)) << text;
  // Messages are handled in order, so the first reply after them answers this request.
  ASSERT_TRUE(client.send_json({{"type", "get_inbox_organisation"}}));
  auto reply = client.receive_json();
  ASSERT_TRUE(reply) << service_->log();
  EXPECT_EQ(json_string(*reply, "type"), "inbox_organisation");
  EXPECT_EQ(json_string(*reply, "mode"), "readiness");
  EXPECT_EQ(keys_of(*reply), (std::vector<std::string>{"type", "timestamp", "mode"}));
}

TEST_F(WatcherSpine, SettingsMessagesStoreTheirValuesAndRejectWrongTypes) {
  start();
  WsClient client;
  connect(client);

  // Wrong types: a default or a clear failure, and the connection goes on.
  ASSERT_TRUE(client.send_json({{"type", "set_inbox_excluded_patterns"}, {"patterns", 5}}));
  auto refused = client.receive_type("set_inbox_excluded_patterns_result");
  ASSERT_TRUE(refused);
  // The defaults passed to json_bool are the opposite of the expected value, so a missing field
  // also fails the check.
  EXPECT_FALSE(json_bool(*refused, "success", true));
  EXPECT_FALSE(json_string(*refused, "error").empty());
  ASSERT_TRUE(client.send_json(
      {{"type", "set_project_tags"}, {"project_path", ojson::array()}, {"tags", "x"}}));
  auto tags = client.receive_type("set_project_tags_result");
  ASSERT_TRUE(tags);
  EXPECT_FALSE(json_bool(*tags, "success", true));

  ASSERT_TRUE(client.send_json(
      {{"type", "set_inbox_organisation"}, {"mode", "roadmap"}, {"reorganise", false}}));
  auto organised = client.receive_type("set_inbox_organisation_result");
  ASSERT_TRUE(organised);
  EXPECT_TRUE(json_bool(*organised, "success", false));
  EXPECT_EQ(json_string(*organised, "mode"), "roadmap");
  // With reorganise false, the reorganised list must come back empty.
  EXPECT_EQ((*organised)["reorganised"], ojson::array());

  ASSERT_TRUE(client.send_json({{"type", "set_inbox_excluded_patterns"}, {"patterns", {"*.tmp"}}}));
  auto patterns = client.receive_type("set_inbox_excluded_patterns_result");
  ASSERT_TRUE(patterns);
  EXPECT_TRUE(json_bool(*patterns, "success", false));
  EXPECT_TRUE(client.receive_type("update"));  // the patterns change every task list

  ASSERT_TRUE(client.send_json({{"type", "get_inbox_organisation"}}));
  auto mode = client.receive_type("inbox_organisation");
  ASSERT_TRUE(mode);
  EXPECT_EQ(json_string(*mode, "mode"), "roadmap");

  // The settings are read back from the configuration file on disk. The port written by start must
  // survive the save.
  auto saved = parse_json(home_.read(".varnholt-config.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(json_string(*saved, "inbox_organisation"), "roadmap");
  EXPECT_EQ((*saved)["inbox_excluded_patterns"], ojson::array({"*.tmp"}));
  EXPECT_EQ(json_int(*saved, "websocket_port", 0), port_);
  EXPECT_EQ(json_int(*saved, "max_depth", 0), 4);  // defaults are written with the first save
}

TEST_F(WatcherSpine, TagsAndColoursOnlyForRepositories) {
  // The directory holding CLAUDE.md is the one the later calls expect to be accepted.
  fs::path repo = home_.write("Projects/app/CLAUDE.md", "# app\n").parent_path();
  start();
  WsClient client;
  connect(client);
  // The filesystem root, the home itself, a system directory, the watch root and an empty path are
  // all refused. Each reply echoes the path it was given.
  for (const std::string& path : std::vector<std::string>{
           "/", home_.path().string(), "/etc", (home_.path() / "Projects").string(), ""}) {
    ASSERT_TRUE(client.send_json(
        {{"type", "set_project_tags"}, {"project_path", path}, {"tags", {"Work"}}}));
    auto reply = client.receive_type("set_project_tags_result");
    ASSERT_TRUE(reply) << path;
    EXPECT_FALSE(json_bool(*reply, "success", true)) << path;
    EXPECT_EQ(json_string(*reply, "project_path"), path);

    ASSERT_TRUE(client.send_json({{"type", "detect_project_colours"}, {"project_path", path}}));
    auto colours = client.receive_type("detect_project_colours_result");
    ASSERT_TRUE(colours) << path;
    EXPECT_FALSE(json_bool(*colours, "success", true)) << path;
    EXPECT_EQ((*colours)["colours"], ojson::array()) << path;
  }
  // getxattr returns -1 when the attribute is absent, so a positive size would mean a refused call
  // still tagged the home.
  EXPECT_FALSE(getxattr(home_.path().c_str(), "user.xdg.tags", nullptr, 0) > 0);

  // A repository below a watch root, in a form with ".." in it.
  std::string roundabout = (home_.path() / "Projects" / "app" / ".." / "app").string();
  ASSERT_TRUE(client.send_json(
      {{"type", "set_project_tags"}, {"project_path", roundabout}, {"tags", {"Work", "Docker"}}}));
  auto reply = client.receive_type("set_project_tags_result");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(json_bool(*reply, "success", false)) << service_->log();
  EXPECT_EQ((*reply)["tags"], ojson::array({"Work", "Docker"}));
  // One byte is held back so the buffer stays NUL-terminated for the std::string below.
  char tags[256] = {};
  ASSERT_GT(getxattr(repo.c_str(), "user.xdg.tags", tags, sizeof tags - 1), 0);
  EXPECT_NE(std::string(tags).find("Docker"), std::string::npos) << tags;

  ASSERT_TRUE(client.send_json({{"type", "detect_project_colours"}, {"project_path", roundabout}}));
  auto colours = client.receive_type("detect_project_colours_result");
  ASSERT_TRUE(colours);
  EXPECT_TRUE(json_bool(*colours, "success", false));
  EXPECT_TRUE((*colours)["colours"].is_array());
}

TEST_F(WatcherSpine, TwoRescansHalfASecondApartGiveOneUpdate) {
  start();
  WsClient client;
  connect(client);
  ASSERT_TRUE(client.send_json({{"type", "rescan"}}));
  // With debounce_seconds 1, the second request arrives within the quiet period begun by the
  // first, so both should end in a single scan.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(client.send_json({{"type", "rescan"}}));
  ASSERT_TRUE(client.receive_type("update")) << service_->log();
  // A second scan would follow one quiet period after the first.
  EXPECT_FALSE(client.receive(3s));
  EXPECT_EQ(service_->log_count("Scan complete"), 2u) << service_->log();  // start-up and one
}

TEST_F(WatcherSpine, SigtermEndsTheServiceCleanly) {
  start();
  WsClient client;
  connect(client);
  service_->signal(SIGTERM);
  // Allows up to 10s for shutdown. The exit code must be 0, and each shutdown line must appear
  // exactly once.
  auto status = service_->wait_exit(10s);
  ASSERT_TRUE(status) << service_->log();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(service_->log_count("Received shutdown signal"), 1u);
  EXPECT_EQ(service_->log_count("Service shutdown complete"), 1u);
}

TEST_F(WatcherSpine, APortHeldByAnotherProgramEndsTheServiceWithAFailure) {
  // A listening socket on the chosen port, so the service cannot bind it. No watch directories are
  // configured, so start-up does not depend on scanning.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  home_.write(".varnholt-config.json",
              R"({"websocket_port": )" + std::to_string(port_) + R"(, "watch_dirs": []})");
  // This start overload takes the program and home directly; no environment is added and no
  // readiness line is awaited.
  service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
  ASSERT_TRUE(service_);
  auto status = service_->wait_exit(10s);
  ::close(holder);
  ASSERT_TRUE(status) << service_->log();
  EXPECT_NE(*status, 0);
  // Shutdown still has to be logged once on this failure path.
  EXPECT_EQ(service_->log_count("Service shutdown complete"), 1u) << service_->log();
}

TEST_F(WatcherSpine, SigusrOneRequestsAScan) {
  start();
  WsClient client;
  connect(client);
  // Only the signal asks for a scan here, so the update must come from it.
  service_->signal(SIGUSR1);
  EXPECT_TRUE(client.receive_type("update")) << service_->log();
  EXPECT_TRUE(service_->wait_for_log("Received rescan signal (SIGUSR1)"));
}

TEST_F(WatcherSpine, UpgradesFromForeignOriginsAreRefused) {
  start();
  struct Case {
    std::string origin;
    bool allowed;
  };
  // An empty origin sends no Origin header, since connect sets one only when the string is
  // non-empty. The refused cases cover another host, the next port on localhost and the literal
  // "null".
  const std::vector<Case> cases = {
      {"", true},
      {"http://localhost:" + std::to_string(port_), true},
      {"http://127.0.0.1:" + std::to_string(port_), true},
      {"http://localhost:5966", true},
      {"ostrel://localhost", true},
      {"http://evil.example", false},
      {"http://localhost:" + std::to_string(port_ + 1), false},
      {"null", false},
  };
  for (const auto& c : cases) {
    WsClient client;
    int status = 0;
    EXPECT_EQ(client.connect(port_, c.origin, &status), c.allowed) << c.origin;
    if (!c.allowed) {
      // A refused upgrade must answer 403, read back through the status pointer.
      EXPECT_EQ(status, 403) << c.origin;
    }
  }
}

TEST_F(WatcherSpine, AVanishedClientIsDroppedWhileOthersStillReceiveUpdates) {
  start();
  WsClient gone, stays;
  connect(gone);
  connect(stays);
  // drop closes the socket without a close frame.
  gone.drop();
  ASSERT_TRUE(stays.send_json({{"type", "rescan"}}));
  // The rescan update goes to every client. The test expects the service to log the dropped one as
  // disconnected and keep serving the other.
  EXPECT_TRUE(stays.receive_type("update")) << service_->log();
  EXPECT_TRUE(service_->wait_for_log("Client disconnected"));
  // The service is still serving.
  ASSERT_TRUE(stays.send_json({{"type", "get_inbox_organisation"}}));
  EXPECT_TRUE(stays.receive_type("inbox_organisation"));
}

TEST_F(WatcherSpine, AnOversizedMessageClosesOnlyThatConnection) {
  start();
  WsClient big, other;
  connect(big);
  connect(other);
  // Just over 33 MiB of padding inside an otherwise valid request.
  std::string huge = R"({"type": "get_inbox_organisation", "pad": ")" +
                     std::string(33 * 1024 * 1024, 'a') + R"("})";
  big.send(huge);
  // The test expects the service to close this connection instead of answering. The failed read
  // marks the client ended, which closed() reports.
  EXPECT_FALSE(big.receive_type("inbox_organisation", 10s));
  EXPECT_TRUE(big.closed());
  ASSERT_TRUE(other.send_json({{"type", "get_inbox_organisation"}}));
  EXPECT_TRUE(other.receive_type("inbox_organisation"));
}

TEST_F(WatcherSpine, HttpServesTheDashboardMarketingAndRegistry) {
  // "public-secret" sits beside the served directory and begins with the same name, so the
  // traversal cases below must not reach it through a matching prefix.
  fs::path dash = home_.path() / "site" / "public";
  home_.write("site/public/index.html", "<html>dash</html>");
  home_.write("site/public/assets/app.js", "console.log(1)");
  home_.write("site/public/assets/data.bin", "xx");
  home_.write("site/public-secret/secret.txt", "secret");
  start("", {{"OSTREL_DASHBOARD_DIR", dash.string()}});

  struct Case {
    std::string target;
    int status;
    std::string content_type;
    std::string body;  // empty: not checked
  };
  // Each case checks the status and the exact content type, and the body when one is given. Any
  // path that climbs above the served directory must get 403, and /marketing paths are checked the
  // same way. /settings is answered with index.html and a charset-qualified type.
  const std::vector<Case> cases = {
      {"/", 200, "text/html", "<html>dash</html>"},
      {"/index.html", 200, "text/html", "<html>dash</html>"},
      {"/settings", 200, "text/html; charset=utf-8", "<html>dash</html>"},
      {"/assets/app.js", 200, "text/javascript", "console.log(1)"},
      {"/assets/data.bin", 200, "application/octet-stream", "xx"},
      {"/../public-secret/secret.txt", 403, "text/plain", "Forbidden"},
      {"/../../../../etc/passwd", 403, "text/plain", "Forbidden"},
      {"/assets/../../public-secret/secret.txt", 403, "text/plain", "Forbidden"},
      {"/marketing", 200, "text/html", ""},
      {"/marketing/", 200, "text/html", ""},
      {"/marketing/no-such-page.html", 404, "text/plain", "Not Found"},
      {"/marketing/../../etc/passwd", 403, "text/plain", "Forbidden"},
  };
  for (const auto& c : cases) {
    auto r = http_get(port_, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.headers["content-type"], c.content_type) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }

  // Both forms must redirect permanently to the root.
  for (const std::string target : {"/new", "/new/"}) {
    auto r = http_get(port_, target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.headers["location"], "/") << target;
  }

  auto doc = http_get(port_, "/projects.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.headers["content-type"], "application/json");
  auto parsed = parse_json(doc.body);
  ASSERT_TRUE(parsed) << doc.body;
  // Keys are checked in order, and the document's version must be 2.
  EXPECT_EQ(keys_of(*parsed),
            (std::vector<std::string>{"version", "last_updated", "projects", "inbox", "desktop",
                                      "reminders", "paused_reminders", "paused_inbox_routing",
                                      "reminder_count"}));
  EXPECT_EQ(json_int(*parsed, "version", 0), 2);
}

TEST_F(WatcherSpine, RequestsForForeignHostsAreRefused) {
  start();
  const std::string p = std::to_string(port_);
  for (const std::string& host : std::vector<std::string>{
           "evil.example", "evil.example:" + p, "localhost:1", "127.0.0.2:" + p, "localhost"}) {
    auto r = http_get(port_, "/projects.json", host);
    EXPECT_EQ(r.status, 403) << host;
  }
  EXPECT_EQ(http_get(port_, "/projects.json", "localhost:" + std::to_string(port_)).status, 200);
}

TEST_F(WatcherSpine, WithoutADashboardBuildEveryDashboardPathIsNotFound) {
  // Points the dashboard at a directory that does not exist. Dashboard paths give 404, while
  // /projects.json is still served.
  start("", {{"OSTREL_DASHBOARD_DIR", (home_.path() / "no-build").string()}});
  EXPECT_EQ(http_get(port_, "/").status, 404);
  EXPECT_EQ(http_get(port_, "/settings").status, 404);
  EXPECT_EQ(http_get(port_, "/projects.json").status, 200);
}

}  // namespace
}  // namespace ostrel::test
