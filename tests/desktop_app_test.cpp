// The real desktop app under Xvfb with stand-in services on port 8765.
#include <signal.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/origins.h"
#include "tests/desktop_support/desktop_harness.h"

namespace ostrel::desktop_test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

class DesktopAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(port_8765_in_use())
        << "Port 8765 is held by another process; these tests need it free.";
    ASSERT_TRUE(x_.ok()) << "Xvfb could not be started";
  }

  // Starts the app and waits for its window.
  std::unique_ptr<DesktopApp> start_app() {
    auto app = std::make_unique<DesktopApp>(x_, root_.path());
    EXPECT_TRUE(app->start());
    EXPECT_TRUE(wait_until([&] { return app->visible_window().has_value(); }))
        << app->stdout_text();
    return app;
  }

  bool page_got(DesktopApp& app, const std::string& event) {
    return wait_until(
        [&] {
          for (const auto& m : app.page_messages("event"))
            if (m.value("name", "") == event) return true;
          return false;
        },
        10s);
  }

  XServer x_;
  TempRoot root_;
};

TEST_F(DesktopAppTest, ColdStartRunsBothServicesAndShowsTheDashboardWindow) {
  auto app = start_app();
  ASSERT_TRUE(wait_until([&] { return app->pids("router-pids").size() == 1; }));
  EXPECT_EQ(app->pids("watcher-pids").size(), 1u);
  EXPECT_THAT(app->stdout_text(), HasSubstr("[sidecar] varnholt ready via local process"));
  EXPECT_THAT(app->stdout_text(), HasSubstr("[sidecar] ostrel-service started via local process"));
  // On Linux there are no launch agents: launchctl is asked and answers no.
  EXPECT_THAT(app->lines("launchctl-calls"), Contains("list com.quillfen.ostrel"));

  // Asked again until it answers: one xdotool search can come back empty on a busy X server.
  std::optional<std::string> window;
  ASSERT_TRUE(wait_until([&] { return (window = app->visible_window()).has_value(); }));
  auto geometry = app->x_command({"xdotool", "getwindowgeometry", *window});
  EXPECT_THAT(geometry.out, HasSubstr("Geometry: 1200x800"));
  EXPECT_THAT(geometry.out, HasSubstr("Position: 200,100"));  // centred on 1600x1000

  // The page came from ostrel://localhost, has the bridge, and its WebSocket to the watcher
  // carries exactly the Origin the watcher lets in.
  ASSERT_TRUE(wait_until([&] { return !app->page_messages("restart").empty(); }));
  ASSERT_FALSE(app->page_messages("loaded").empty());
  ojson loaded = app->page_messages("loaded").front();
  EXPECT_EQ(loaded["bridge"], "object");
  EXPECT_EQ(loaded["origin"], std::string(kDesktopAppOrigin));
  EXPECT_THAT(app->lines("origins"), Contains(std::string(kDesktopAppOrigin)));

  ojson status = app->page_messages("status").at(0)["status"];
  EXPECT_EQ(status.dump(), R"({"ostrel_service_running":true,"varnholt_running":true})");
  EXPECT_EQ(app->page_messages("restart").at(0)["error"], "Unknown service: foo");
  EXPECT_THAT(app->page_messages("open_url").at(0).value("error", ""),
              HasSubstr("Only http and https"));
  // Web addresses go to the default browser, also when the page tries to navigate away.
  ASSERT_TRUE(wait_until([&] { return app->lines("opened-urls").size() == 2; }));
  EXPECT_THAT(app->lines("opened-urls"),
              ::testing::UnorderedElementsAre("https://example.com/opened",
                                              "https://example.org/navigated"));
  EXPECT_EQ(app->page_messages("open_web_url").at(0)["ok"], true);
  // The page's content security policy is in force: an address it does not list is refused.
  ASSERT_TRUE(wait_until([&] { return !app->page_messages("csp_violation").empty(); }));
  EXPECT_EQ(app->page_messages("csp_violation").at(0)["directive"], "connect-src");
}

TEST_F(DesktopAppTest, EmbeddedPageIsPaintedInTheWindow) {
  auto app = std::make_unique<DesktopApp>(x_, root_.path());
  app->use_built_in_page();
  ASSERT_TRUE(app->start());
  ASSERT_TRUE(wait_until([&] { return app->visible_window().has_value(); }))
      << app->stdout_text() << app->stderr_text();
  EXPECT_TRUE(app->screenshot_when_painted(fs::path(OSTREL_ARTIFACTS_DIR) / "desktop-window.png"));
}

TEST_F(DesktopAppTest, WatcherAlreadyOnThePortIsNotStartedAgain) {
  fs::create_directories(root_.path() / "home");
  SpawnOptions options;
  options.argv = {"/usr/bin/python3",
                  (fs::path(OSTREL_DESKTOP_TEST_DIR) / "stand_in_watcher.py").string()};
  options.env = {{"HOME", (root_.path() / "home").string()}};
  std::string error;
  auto watcher = ChildProcess::start(options, &error);
  ASSERT_TRUE(watcher) << error;
  ASSERT_TRUE(wait_until([&] { return port_8765_in_use(); }));

  auto app = start_app();
  EXPECT_THAT(app->stdout_text(),
              HasSubstr("[sidecar] Port 8765 already in use \u2014 varnholt is up"));
  EXPECT_THAT(app->pids("watcher-pids"), ::testing::ElementsAre(watcher->pid()));
  app->terminate_app(SIGTERM);
  EXPECT_EQ(app->wait_exit(20s), 0);
  EXPECT_TRUE(process_alive(watcher->pid()));  // not ours to stop
  watcher->terminate(5s);
}

TEST_F(DesktopAppTest, MissingWatcherIsReportedAndTheWindowStillShows) {
  DesktopApp app(x_, root_.path());
  app.remove_service("varnholt-service");
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_until([&] { return app.visible_window().has_value(); }, 30s));
  EXPECT_THAT(app.stderr_text(),
              HasSubstr("[ostrel] Failed to ensure services: No sidecar binary or project root "
                        "for varnholt-service\n"));
  // The router is started all the same.
  EXPECT_TRUE(wait_until([&] { return app.pids("router-pids").size() == 1; }));
}

TEST_F(DesktopAppTest, CloseHidesShortcutAndMenuReachThePage) {
  auto app = start_app();
  ASSERT_TRUE(wait_until([&] { return !app->page_messages("loaded").empty(); }));
  auto window = app->visible_window();
  ASSERT_TRUE(window);

  ASSERT_TRUE(app->close_window(*window));
  ASSERT_TRUE(wait_until([&] { return !app->visible_window(); })) << "closing did not hide";
  EXPECT_TRUE(process_alive(app->app_pid()));

  app->x_command({"xdotool", "key", "ctrl+alt+t"});
  EXPECT_TRUE(wait_until([&] { return app->visible_window().has_value(); }));
  EXPECT_TRUE(page_got(*app, "ostrel:add-task"));

  // Menu accelerators send their page events.
  app->x_command({"xdotool", "windowfocus", "--sync", *app->visible_window()});
  app->x_command({"xdotool", "key", "ctrl+comma"});
  EXPECT_TRUE(page_got(*app, "ostrel:settings"));
  app->x_command({"xdotool", "key", "ctrl+n"});
  EXPECT_TRUE(page_got(*app, "ostrel:new-project"));
  for (const auto& m : app->page_messages("event")) EXPECT_TRUE(m["payload"].is_null());
}

TEST_F(DesktopAppTest, KilledWatcherChildIsReplaced) {
  auto app = start_app();
  ASSERT_EQ(app->pids("watcher-pids").size(), 1u);
  pid_t first = app->pids("watcher-pids").front();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The health monitor checks 5 seconds after start, then every 30 seconds.
  ASSERT_TRUE(wait_until([&] { return app->pids("watcher-pids").size() == 2; }, 45s))
      << app->stdout_text();
  EXPECT_TRUE(process_alive(app->pids("watcher-pids").back()));
}

TEST_F(DesktopAppTest, QuitStopsBothChildrenAndExitsZero) {
  struct Case {
    const char* how;
    std::function<void(DesktopApp&)> quit;
  };
  const std::vector<Case> cases = {
      {"menu accelerator",
       [](DesktopApp& app) {
         app.x_command({"xdotool", "windowfocus", "--sync", *app.visible_window()});
         app.x_command({"xdotool", "key", "ctrl+q"});
       }},
      {"SIGTERM", [](DesktopApp& app) { app.terminate_app(SIGTERM); }},
      {"SIGHUP", [](DesktopApp& app) { app.terminate_app(SIGHUP); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].how);
    auto app = start_app();
    ASSERT_TRUE(wait_until([&] { return app->pids("router-pids").size() == i + 1; }));
    ASSERT_TRUE(wait_until([&] { return !app->page_messages("loaded").empty(); }));
    // Local storage written by the previous run is still there.
    EXPECT_EQ(app->page_messages("loaded").front()["stored"], i == 0 ? ojson() : ojson("kept"));
    pid_t watcher = app->pids("watcher-pids").back(), router = app->pids("router-pids").back();

    cases[i].quit(*app);
    EXPECT_EQ(app->wait_exit(30s), 0);
    EXPECT_FALSE(process_alive(watcher));
    EXPECT_FALSE(process_alive(router));
    EXPECT_THAT(app->stdout_text(), HasSubstr("[sidecar] varnholt-service stopped gracefully"));
    EXPECT_THAT(app->stdout_text(), HasSubstr("[sidecar] ostrel-service stopped gracefully"));
    EXPECT_FALSE(port_8765_in_use());
  }
}

// The menu as a tray host shows it: "[x]" a checked switch, "(off)" an item greyed out.
std::string describe_tray_menu(const ojson& shown) {
  std::string out;
  for (const auto& item : shown["items"]) {
    if (item["separator"] == true) {
      out += "| ";
      continue;
    }
    if (item["toggle_type"] == "checkmark") out += item["toggle_state"] == 1 ? "[x] " : "[ ] ";
    out += item["label"].get<std::string>() + (item["enabled"] == true ? " " : " (off) ");
  }
  return out;
}

TEST_F(DesktopAppTest, TrayIconControlsTheAppAndThePageNotifiesTheDesktop) {
  SessionBus bus(root_.path() / "session", /*desktop_stand_ins=*/true);
  ASSERT_TRUE(bus.ok()) << "no session bus with a tray host and a notification server";
  AppSetup setup;
  setup.bus = &bus;
  DesktopApp app(x_, root_.path(), setup);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_until([&] { return app.visible_window().has_value(); })) << app.stdout_text();
  ASSERT_TRUE(wait_until([&] { return bus.tray_items().size() == 1; })) << app.stderr_text();
  const std::string item = bus.tray_items().front();
  auto shown = [&] { return bus.tray_client(item, {"show"}).value_or(ojson::object()); };
  auto menu = [&] { return describe_tray_menu(shown()); };

  ojson first = shown();
  EXPECT_EQ(first["status"], "Active");
  EXPECT_EQ(first["title"], "Ostrel");
  EXPECT_EQ(first["icon"], "com.quillfen.ostrel");
  // The switches show the watcher's snapshot: reminders importing paused, routing running.
  const std::string connected =
      "Show Ostrel | [x] Pause Reminders Import [ ] Pause Inbox Routing | Quit Ostrel ";
  ASSERT_TRUE(wait_until([&] { return menu() == connected; }, 20s)) << menu();

  // A switch asks the watcher, and shows what it answers.
  ASSERT_TRUE(bus.tray_client(item, {"click", "Pause Inbox Routing"}));
  ASSERT_TRUE(wait_until([&] { return !app.page_messages("set_pause_inbox_routing").empty(); }));
  EXPECT_EQ(app.page_messages("set_pause_inbox_routing").front()["paused"], true);
  EXPECT_TRUE(wait_until([&] {
    return menu() ==
           "Show Ostrel | [x] Pause Reminders Import [x] Pause Inbox Routing | Quit Ostrel ";
  }));

  // The window comes back from the tray after it was closed.
  ASSERT_TRUE(app.close_window(*app.visible_window()));
  ASSERT_TRUE(wait_until([&] { return !app.visible_window(); }));
  ASSERT_TRUE(bus.tray_client(item, {"click", "Show Ostrel"}));
  EXPECT_TRUE(wait_until([&] { return app.visible_window().has_value(); }));

  // The icon follows the watcher's menu bar icon setting as the file changes, written in place
  // or replaced as the watcher replaces it.
  fs::path config = app.home() / ".varnholt-config.json";
  std::ofstream(config) << R"({"websocket_port": 8765, "show_menu_bar_icon": false})";
  EXPECT_TRUE(wait_until([&] { return shown()["status"] == "Passive"; }));
  std::ofstream(app.home() / ".varnholt-config.json.tmp")
      << R"({"websocket_port": 8765, "show_menu_bar_icon": true})";
  fs::rename(app.home() / ".varnholt-config.json.tmp", config);
  EXPECT_TRUE(wait_until([&] { return shown()["status"] == "Active"; }));

  // The page's notification reached the desktop's notification server.
  ASSERT_TRUE(wait_until([&] { return !app.page_messages("notification_permission").empty(); }));
  EXPECT_EQ(app.page_messages("notification_permission").front()["permission"], "granted");
  ASSERT_TRUE(wait_until([&] { return !bus.notifications().empty(); }))
      << app.stderr_text() << bus.stand_ins_log();
  EXPECT_EQ(bus.notifications().front()["summary"], "Note routed");
  EXPECT_EQ(bus.notifications().front()["body"], "call-acme.md went to acme");
  EXPECT_EQ(bus.notifications().front()["desktop_entry"], "com.quillfen.ostrel");  // as the app's

  // Quit from the tray ends the app and its children.
  pid_t watcher = app.pids("watcher-pids").back();
  ASSERT_TRUE(bus.tray_client(item, {"click", "Quit Ostrel"}));
  EXPECT_EQ(app.wait_exit(30s), 0);
  EXPECT_FALSE(process_alive(watcher));
}

}  // namespace
}  // namespace ostrel::desktop_test
