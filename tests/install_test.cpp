// Ostrel installed with `cmake --install` into a temporary prefix: the files the desktop reads,
// checked with the desktop's own validators, and the installed app started under Xvfb with a
// session bus of its own, supervising the installed services.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/file_io.h"
#include "src-shell/app_config.h"
#include "tests/desktop_support/desktop_harness.h"
#include "tests/support/blackbox.h"

namespace ostrel::desktop_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using ostrel::test::read_file;

ProcessResult run(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = std::chrono::minutes(5);
  return run_process(options);
}

// The value of `key=` in a desktop file or unit ("" when absent).
std::string key_value(const std::string& text, const std::string& key) {
  for (size_t at = 0; (at = text.find(key + "=", at)) != std::string::npos; at += key.size()) {
    if (at != 0 && text[at - 1] != '\n') continue;
    size_t start = at + key.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
  }
  return "";
}

bool is_program(const fs::path& path) {
  return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

class InstalledApp : public ::testing::Test {
 protected:
  // One installation for the suite; each test gets its own HOME and session beside it.
  static void SetUpTestSuite() {
    root_ = new TempRoot();
    ProcessResult r = run({"cmake", "--install", OSTREL_BUILD_TREE, "--prefix", prefix().string()});
    install_output_ = r.out + r.err;
    installed_ = r.ok();
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static fs::path prefix() { return root_->path() / "prefix"; }
  static fs::path app_dir() { return prefix() / "lib" / "ostrel"; }

  void SetUp() override { ASSERT_TRUE(installed_) << install_output_; }

  static inline TempRoot* root_ = nullptr;
  static inline bool installed_ = false;
  static inline std::string install_output_;
};

TEST_F(InstalledApp, InstallsProgramsServiceFolderAndValidDesktopFiles) {
  const std::string triple = target_triple();
  // The service folder keeps the source tree's layout, so the programs find everything as in a
  // build; bin/ links to the programs in it.
  for (const fs::path& program :
       {app_dir() / "ostrel", app_dir() / ("varnholt-service-" + triple),
        app_dir() / ("ostrel-service-" + triple), app_dir() / "scripts" / "manage-service.sh"}) {
    EXPECT_TRUE(is_program(program)) << program;
  }
  for (const char* link : {"ostrel", "varnholt-service", "ostrel-service"}) {
    fs::path in_bin = prefix() / "bin" / link;
    EXPECT_TRUE(fs::is_symlink(in_bin)) << in_bin;
    EXPECT_EQ(fs::canonical(in_bin).parent_path(), fs::canonical(app_dir())) << in_bin;
  }
  EXPECT_TRUE(fs::is_regular_file(app_dir() / "marketing" / "index.html"));
  if (fs::exists(fs::path(OSTREL_SOURCE_TREE) / "dashboard/.output/public/index.html")) {
    EXPECT_TRUE(fs::is_regular_file(app_dir() / "dashboard/.output/public/index.html"));
  }
  for (const char* icon :
       {"scalable/apps/com.quillfen.ostrel.svg", "16x16/apps/com.quillfen.ostrel.png",
        "48x48/apps/com.quillfen.ostrel.png", "256x256/apps/com.quillfen.ostrel.png"})
    EXPECT_TRUE(fs::is_regular_file(prefix() / "share/icons/hicolor" / icon)) << icon;

  // The launcher entry starts the installed app; both validators accept the files.
  fs::path desktop = prefix() / "share/applications/com.quillfen.ostrel.desktop";
  EXPECT_EQ(key_value(read_file(desktop), "Exec"), (prefix() / "bin" / "ostrel").string());
  ProcessResult entry = run({"desktop-file-validate", desktop.string()});
  EXPECT_TRUE(entry.ok()) << entry.out << entry.err;
  fs::path metainfo = prefix() / "share/metainfo/com.quillfen.ostrel.metainfo.xml";
  ProcessResult metadata = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_TRUE(metadata.ok()) << metadata.out << metadata.err;
  EXPECT_THAT(read_file(metainfo), HasSubstr("<release version=\"" + std::string(kVersion) + "\""));

  // The systemd user units, the headless way to run the services, start the installed programs.
  for (const char* unit : {"com.quillfen.varnholt.service", "com.quillfen.ostrel.service"}) {
    std::string exec = key_value(read_file(prefix() / "share/systemd/user" / unit), "ExecStart");
    ASSERT_GE(exec.size(), 2u) << unit;
    EXPECT_TRUE(is_program(exec.substr(1, exec.size() - 2))) << exec;  // without its quotes
  }
}

TEST_F(InstalledApp, StartsShowsItsWindowAgainOnASecondLaunchAndSetsStartAtLogin) {
  ASSERT_FALSE(port_8765_in_use()) << "Port 8765 is held by another process; this test needs it.";
  XServer x;
  ASSERT_TRUE(x.ok());
  TempRoot run_root;
  SessionBus bus(run_root.path() / "session", /*desktop_stand_ins=*/true);
  ASSERT_TRUE(bus.ok());
  const fs::path config_home = run_root.path() / "config";
  AppSetup setup;
  setup.installed = prefix() / "bin" / "ostrel";
  setup.bus = &bus;
  setup.env = {{"XDG_CONFIG_HOME", config_home.string()}};
  DesktopApp app(x, run_root.path(), setup);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_until([&] { return app.visible_window().has_value(); }, 60s))
      << app.stdout_text() << app.stderr_text();
  // The installed app found the installed services beside it.
  EXPECT_THAT(app.stdout_text(),
              HasSubstr("[sidecar] Starting varnholt-service from " +
                        (fs::canonical(app_dir()) / "varnholt-service-").string()));
  EXPECT_THAT(app.stdout_text(), HasSubstr("[sidecar] varnholt ready via local process"));
  EXPECT_TRUE(app.screenshot_when_painted(fs::path(OSTREL_ARTIFACTS_DIR) / "installed-window.png"));
  // The tray's own connection to the installed watcher is let in: its switches come alive.
  ASSERT_TRUE(wait_until([&] { return bus.tray_items().size() == 1; }));
  EXPECT_TRUE(wait_until([&] {
    auto shown = bus.tray_client(bus.tray_items().front(), {"show"});
    return shown && (*shown)["items"][2]["label"] == "Pause Reminders Import" &&
           (*shown)["items"][2]["enabled"] == true;
  }));

  // Closed, then launched again: the running app shows its window, the new launch ends.
  ASSERT_TRUE(app.close_window(*app.visible_window()));
  ASSERT_TRUE(wait_until([&] { return !app.visible_window(); }));
  ProcessResult second = app.launch_again();
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err << "\nThe first:\n"
                                 << app.stderr_text();
  EXPECT_THAT(second.out, ::testing::Not(HasSubstr("[sidecar]")));  // no second supervisor
  EXPECT_TRUE(wait_until([&] { return app.visible_window().has_value(); }));
  EXPECT_TRUE(process_alive(app.app_pid()));

  // Start at login, through the installed watcher: its entry starts the installed app.
  test::WsClient client;
  ASSERT_TRUE(client.connect(8765));
  const fs::path entry = config_home / "autostart" / "com.quillfen.ostrel.desktop";
  ASSERT_TRUE(client.send_json({{"type", "set_start_at_login"}, {"enabled", true}}));
  auto enabled = client.receive_type("set_start_at_login_result");
  ASSERT_TRUE(enabled);
  EXPECT_EQ((*enabled)["success"], true) << enabled->dump();
  EXPECT_EQ((*enabled)["enabled"], true);
  EXPECT_EQ(key_value(read_file(entry), "Exec"), (fs::canonical(app_dir()) / "ostrel").string());
  ASSERT_TRUE(client.send_json({{"type", "set_start_at_login"}, {"enabled", false}}));
  auto disabled = client.receive_type("set_start_at_login_result");
  ASSERT_TRUE(disabled);
  EXPECT_EQ((*disabled)["enabled"], false);
  EXPECT_FALSE(fs::exists(entry));
  client.close();

  app.terminate_app(SIGTERM);
  EXPECT_EQ(app.wait_exit(30s), 0);
  EXPECT_TRUE(wait_until([&] { return processes_under(prefix()).empty(); }, 10s));
}

}  // namespace
}  // namespace ostrel::desktop_test
