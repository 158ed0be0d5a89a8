// "set_start_at_login" against the built watcher: which app the autostart entry starts, and the
// reply when there is none to start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

TEST(StartAtLogin, TheEntryStartsTheAppOnPathAndWithoutOneTheSwitchStaysOff) {
  TempHome home;
  const fs::path tools = home.path() / "tools";
  fs::create_directories(tools);
  // The script is named ostrel and made executable (0755), which is what the watcher must find on
  // PATH when enabling start at login.
  std::ofstream(tools / "ostrel") << "#!/bin/sh\n";
  ::chmod((tools / "ostrel").c_str(), 0755);
  // XDG_CONFIG_HOME points at cfg below, so the autostart entry is expected at cfg/autostart.
  const fs::path entry = home.path() / "cfg" / "autostart" / "com.quillfen.ostrel.desktop";

  // Both rounds share one home. The first round ends by switching the entry off, so the second
  // starts with no entry present.
  for (bool found : {true, false}) {
    SCOPED_TRACE(found ? "ostrel on PATH" : "no ostrel");
    // Without the tools folder on PATH no ostrel can be found there.
    const std::string path = found ? tools.string() + ":/usr/bin:/bin" : "/usr/bin:/bin";
    const int port = free_port();
    home.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port) +
                                            R"(, "watch_dirs": [")" + home.path().string() +
                                            R"(/Projects"]})");
    auto service = RunningProgram::start(
        {built_program("watcher/varnholt-service"),
         home.path(),
         {{"PATH", path}, {"XDG_CONFIG_HOME", (home.path() / "cfg").string()}}});
    ASSERT_TRUE(service && service->wait_for_port(port));
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send_json({{"type", "set_start_at_login"}, {"enabled", true}}));
    auto reply = client.receive_type("set_start_at_login_result");
    ASSERT_TRUE(reply) << service->log();
    // Both "success" and "enabled" follow whether the app was found, so a missing app leaves the
    // switch off.
    EXPECT_EQ((*reply)["success"], found);
    EXPECT_EQ((*reply)["enabled"], found);
    // A page opened later reads the same state from the settings.
    ASSERT_TRUE(client.send_json({{"type", "get_settings"}}));
    auto settings = client.receive_type("settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["start_at_login"], found);
    if (found) {
      // Surrounding newlines make this match a whole Exec line naming the ostrel on PATH.
      const std::string exec = "\nExec=" + (tools / "ostrel").string() + "\n";
      EXPECT_NE(home.read(entry.lexically_relative(home.path())).find(exec), std::string::npos);
    } else {
      EXPECT_EQ((*reply)["error"],
                "The desktop app ostrel was not found beside the service or on PATH");
      EXPECT_FALSE(fs::exists(entry));
    }
    // Switching off must succeed in both rounds, even when no entry was written, and leave no
    // entry.
    ASSERT_TRUE(client.send_json({{"type", "set_start_at_login"}, {"enabled", false}}));
    reply = client.receive_type("set_start_at_login_result");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["success"], true);
    EXPECT_EQ((*reply)["enabled"], false);
    EXPECT_FALSE(fs::exists(entry));
  }
}

TEST(DesktopRebuild, IsAnsweredAsNotAvailable) {
  TempHome home;
  const int port = free_port();
  home.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port) + "}");
  auto service = RunningProgram::start(built_program("watcher/varnholt-service"), home);
  ASSERT_TRUE(service && service->wait_for_port(port));
  WsClient client;
  ASSERT_TRUE(client.connect(port));
  // Each request gets a reply of its own type with "_result" appended, always refusing, with state
  // "idle".
  for (const char* type : {"rebuild_desktop_app", "cancel_desktop_rebuild"}) {
    ASSERT_TRUE(client.send_json({{"type", type}}));
    auto reply = client.receive_type(std::string(type) + "_result");
    ASSERT_TRUE(reply) << type;
    EXPECT_EQ((*reply)["success"], false);
    EXPECT_EQ((*reply)["message"], "Rebuilding the desktop app is not available");
    EXPECT_EQ((*reply)["state"], "idle");
  }
}

}  // namespace
}  // namespace ostrel::test
