// Black-box tests of how the services start: their command lines, a configuration file that cannot
// be read, and a port another program holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// These paths are relative to the build and are resolved by built_program.
const fs::path kWatcher = "watcher/varnholt-service";
const fs::path kRouter = "router/ostrel-service";
const fs::path kApp = "src-shell/ostrel";

class FirstRun : public ::testing::Test {
 protected:
  // Each test gets its own free port and a fresh HOME with an empty Projects folder. A failed
  // ASSERT here stops the test before its body runs.
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    fs::create_directories(home_.path() / "Projects");
  }

  std::unique_ptr<RunningProgram> run(const fs::path& program, std::vector<std::string> args) {
    return RunningProgram::start({built_program(program.string()), home_.path(), {}}, args);
  }

  std::string projects() const { return (home_.path() / "Projects").string(); }

  TempHome home_;
  int port_ = 0;
};

TEST_F(FirstRun, HelpVersionAndMistakesAnswerWithoutStarting) {
  // The config names the port, so the final connect proves that no case opened it.
  home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) + "}");
  struct Case {
    fs::path program;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {kWatcher, {"--help"}, 0, "Usage: varnholt-service [--config PATH] [--port N]"},
      {kWatcher, {"--version"}, 0, "varnholt-service 2."},
      {kWatcher, {"--port", "http"}, 2, "--port needs a number from 1 to 65535, not http"},
      {kRouter, {"--help"}, 0, "Usage: ostrel-service [--config PATH]\n"},
      {kRouter, {"--version"}, 0, "ostrel-service 2."},
      {kRouter, {"--port", "9000"}, 2, "unknown option: --port"},
      {kApp, {"--help"}, 0, "Usage: ostrel\n"},
      {kApp, {"--version"}, 0, "ostrel 2."},
      {kApp, {"--port", "9000"}, 2, "unknown option: --port"},
  };
  // Each case must exit with its status and message before logging "Starting". Status 2 marks a
  // mistake on the command line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string() + " " + c.args[0]);
    auto program = run(c.program, c.args);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->wait_exit(), c.status);
    EXPECT_NE(program->log().find(c.says), std::string::npos) << program->log();
    EXPECT_EQ(program->log().find("Starting"), std::string::npos) << program->log();
  }
  WsClient client;
  EXPECT_FALSE(client.connect(port_));
}

TEST_F(FirstRun, ABrokenConfigurationIsNamedKeptAndShownUntilMended) {
  // A comma missing at the end of line 3; the port comes from the command line.
  const std::string broken = "{\n  \"watch_dirs\": [\"" + projects() +
                             "\"],\n  \"max_depth\": 2\n  \"debounce_seconds\": 1\n}";
  const fs::path config = home_.path() / ".varnholt-config.json";
  home_.write(".varnholt-config.json", broken);
  home_.write(".ostrel-config.json", R"({"inbox_routing": {"enabled": true,}})");
  auto watcher = run(kWatcher, {"--port", std::to_string(port_)});
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(
      watcher->wait_for_log("WebSocket server running on ws://localhost:" + std::to_string(port_)))
      << watcher->log();
  // Found at offset 0 below, this location must be the exact start of config_error, not just
  // somewhere in it.
  const std::string where = config.string() + ": line 4, column 20: syntax error";
  EXPECT_TRUE(watcher->wait_for_log("ERROR - Error loading config: " + where)) << watcher->log();
  EXPECT_EQ(home_.read(".varnholt-config.json"), broken);

  WsClient client;
  ASSERT_TRUE(client.connect(port_));
  auto initial = client.receive_type("initial");
  ASSERT_TRUE(initial);
  const std::string error = json_string(*initial, "config_error");
  EXPECT_EQ(error.find(where), 0u) << error;
  // The router's file is named too, on a line of its own.
  EXPECT_NE(error.find("\n" + (home_.path() / ".ostrel-config.json").string() + ": line 1, "),
            std::string::npos)
      << error;
  // The router's file is mended here so that, once the watcher's file is mended as well,
  // config_error can become null.
  home_.write(".ostrel-config.json", "{}");

  // The broken file is kept beside it, byte for byte, before a save replaces it.
  const std::string kept = config.string() + ".corrupt-";
  const auto at = error.find("(a copy is kept as " + kept);
  ASSERT_NE(at, std::string::npos) << error;
  // 19 is the length of "(a copy is kept as ". The path runs from there to the closing ')'.
  const fs::path copy = error.substr(at + 19, error.find(')', at) - at - 19);
  EXPECT_EQ(home_.read(copy.lexically_relative(home_.path())), broken);
  // A save made through the page rewrites the config. It must parse and carry the new flag, while
  // the error still names the kept copy after a rescan.
  ASSERT_TRUE(client.send_json({{"type", "set_open_folder_on_move"}, {"enabled", true}}));
  auto saved = client.receive_type("set_open_folder_on_move_result");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["success"], true);
  auto now = parse_json(home_.read(".varnholt-config.json"));
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)["open_folder_on_move"], true);
  ASSERT_TRUE(client.send_json({{"type", "rescan"}}));
  auto update = client.receive_type("update");
  ASSERT_TRUE(update);
  EXPECT_NE(json_string(*update, "config_error").find("kept as " + copy.string()),
            std::string::npos)
      << update->dump();

  // Mended by hand: read at once, and the message goes.
  home_.write(".varnholt-config.json",
              R"({"watch_dirs": [")" + projects() + R"("], "max_depth": 2})");
  ASSERT_TRUE(client.send_json({{"type", "rescan"}}));
  update = client.receive_type("update");
  ASSERT_TRUE(update);
  EXPECT_TRUE((*update)["config_error"].is_null()) << update->dump();
  // Mending the file leaves the kept copy untouched.
  EXPECT_EQ(home_.read(copy.lexically_relative(home_.path())), broken);
}

TEST_F(FirstRun, APortInUseIsNamedAndEndsWithStatusOne) {
  home_.write(".varnholt-config.json", R"({"watch_dirs": [")" + projects() + R"("]})");
  auto first = run(kWatcher, {"--port", std::to_string(port_)});
  ASSERT_TRUE(first);
  // Waiting for the first scan makes sure the first watcher already holds the port before the
  // second starts.
  ASSERT_TRUE(first->wait_for_log("Initial scan complete")) << first->log();
  auto second = run(kWatcher, {"--port", std::to_string(port_)});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_exit(), 1);
  EXPECT_NE(second->log().find("Port " + std::to_string(port_) +
                               " is in use by another program; set websocket_port or use --port"),
            std::string::npos)
      << second->log();
}

// Clients are served while the first scan runs: the last saved registry, a `scanning` state and
// progress pushes, then an update without it.
TEST_F(FirstRun, ThePortAnswersWhileTheFirstScanRuns) {
  for (int i = 0; i < 2000; ++i) {
    home_.write("Projects/repo" + std::to_string(i) + "/CLAUDE.md", "# r\n");
  }
  home_.write(".varnholt-config.json", R"({"watch_dirs": [")" + projects() + R"("]})");
  auto watcher = run(kWatcher, {"--port", std::to_string(port_)});
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->wait_for_log("WebSocket server running")) << watcher->log();
  WsClient client;
  ASSERT_TRUE(client.connect(port_));
  auto initial = client.receive_type("initial");
  ASSERT_TRUE(initial);
  ASSERT_TRUE(initial->contains("scanning")) << "the scan ended before a client could connect";
  EXPECT_TRUE((*initial)["scanning"].contains("scanned"));

  bool progressed = false;
  std::optional<ojson> update;
  // Each wait lasts up to 120 s. Progress pushes are checked along the way, and the loop ends at
  // the first update.
  while (auto message = client.receive_json(std::chrono::seconds(120))) {
    const std::string type = json_string(*message, "type");
    if (type == "scan_progress") {
      progressed = true;
      // When total is absent, 2000 is used as the bound.
      EXPECT_LE((*message)["scanning"]["scanned"], (*message)["scanning"].value("total", 2000));
    } else if (type == "update") {
      update = message;
      break;
    }
  }
  ASSERT_TRUE(update) << watcher->log();
  EXPECT_TRUE(progressed);
  EXPECT_FALSE(update->contains("scanning"));
  std::size_t repos = 0;
  // The count is summed over projects, so all 2000 repositories must appear across them.
  for (const auto& project : (*update)["projects"]) repos += project["repos"].size();
  EXPECT_EQ(repos, 2000u);
}

}  // namespace
}  // namespace ostrel::test
