/*
 * Drives SidecarManager's ensure, health-monitor and restart logic on a FakeSystem with virtual
 * time. A temporary directory holds the app folder and a home for the property lists. Each test
 * scripts the port probe, the process search and launchctl's exit codes. It then checks the exact
 * progress and error lines, the commands run and which child processes exist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src-shell/sidecar/fake_system_test_support.h"
#include "src-shell/sidecar/health_monitor.h"
#include "src-shell/sidecar/sidecar_manager.h"

namespace ostrel::sidecar {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeSystem;
using ::testing::IsSupersetOf;
using ::testing::Not;
using testing::TempDir;

// The home lies inside the temp dir and the bin dir starts as an empty app folder. The destructor
// stops any children so no sleeping script outlives a test.
struct Fixture {
  TempDir dir;
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  std::shared_ptr<SidecarManager> manager;
  Fixture() {
    system->home_path = dir.path() / "home";
    manager = std::make_shared<SidecarManager>(system);
    manager->set_bin_dir(dir.path() / "app");
    fs::create_directories(dir.path() / "app");
  }
  ~Fixture() { manager->stop_all(); }
  // Writes an executable script under the service's executable name; it runs sleep 30, so a
  // started child stays up.
  void add_program(const std::string& name) {
    testing::write_program(dir.path() / "app" / service_executable_name(name), "exec sleep 30");
  }
  // Any file at the plist path satisfies the existence checks.
  void add_plist(const std::string& label) {
    testing::write_file(system->home_path / "Library/LaunchAgents" / (label + ".plist"),
                        "<plist/>");
  }
};

// With no binaries, no project root and no plists, each service goes from the port check to a
// plist miss to a local-start error. Both errors are joined, the watcher's first.
TEST(EnsureAll, NothingToStartJoinsBothErrors) {
  Fixture s;
  MaybeError error = s.manager->ensure_all();
  EXPECT_EQ(error,
            "No sidecar binary or project root for varnholt-service; "
            "No sidecar binary or project root for ostrel-service");
  EXPECT_THAT(
      s.system->outs,
      ElementsAre(
          "[sidecar] Port 8765 free \u2014 starting varnholt",
          "[sidecar] LaunchAgent plist not found: " +
              (s.system->home_path / "Library/LaunchAgents/com.quillfen.varnholt.plist").string(),
          "[sidecar] ostrel-service not running \u2014 starting",
          "[sidecar] LaunchAgent plist not found: " +
              (s.system->home_path / "Library/LaunchAgents/com.quillfen.ostrel.plist").string()));
  EXPECT_THAT(s.system->errs,
              ElementsAre("[sidecar] varnholt ensure failed: No sidecar binary or project root "
                          "for varnholt-service",
                          "[sidecar] ostrel-service ensure failed: No sidecar binary or project "
                          "root for ostrel-service"));
}

TEST(EnsureAll, ServicesAlreadyUpAreLeftAlone) {
  Fixture s;
  s.add_program("varnholt-service");
  s.add_program("ostrel-service");
  // With the port open and the router's process found, neither service is started, so neither has
  // a child pid.
  s.system->on_port = [] { return true; };  // another program holds the port
  s.system->on_serving = [](const std::string& program) { return program == "ostrel-service"; };
  EXPECT_FALSE(s.manager->ensure_all());
  EXPECT_THAT(s.system->outs,
              ElementsAre("[sidecar] Port 8765 already in use \u2014 varnholt is up",
                          "[sidecar] ostrel-service already running"));
  EXPECT_FALSE(s.manager->child_pid("varnholt-service"));
  EXPECT_FALSE(s.manager->child_pid("ostrel-service"));
}

// on_port follows the watcher child, so the first wait succeeds right after the local start.
TEST(EnsureAll, StartsChildrenAndWaitsForThePort) {
  Fixture s;
  s.add_program("varnholt-service");
  s.add_program("ostrel-service");
  // The port opens once the watcher child exists.
  s.system->on_port = [&] { return s.manager->child_pid("varnholt-service").has_value(); };
  EXPECT_FALSE(s.manager->ensure_all());
  EXPECT_THAT(s.system->outs, IsSupersetOf({"[sidecar] varnholt ready via local process",
                                            "[sidecar] ostrel-service started via local process"}));
  EXPECT_TRUE(s.manager->child_pid("varnholt-service"));
  EXPECT_TRUE(s.manager->child_pid("ostrel-service"));

  // A watcher whose port never opens fails after 15 seconds of waiting.
  s.manager->stop_all();
  s.system->on_port = [] { return false; };
  // Measured on virtual time: 15 seconds of 200 ms sleeps, within half a second.
  double before = s.system->elapsed_seconds();
  EXPECT_EQ(s.manager->ensure_all(), "varnholt started but port 8765 never became ready");
  EXPECT_NEAR(s.system->elapsed_seconds() - before, 15.0, 0.5);
}

// Every launchctl call exits 0, so the agent reads as loaded; any other command fails. The router
// is kickstarted and is still missing after 500 ms. It is then counted ready through the
// still-loaded agent, and no child starts. The gui/501 domain comes from FakeSystem's fixed uid.
TEST(EnsureAll, LoadedRouterAgentIsKickstartedBeforeAnyChild) {
  Fixture s;
  s.add_program("ostrel-service");
  s.add_plist("com.quillfen.ostrel");
  s.system->on_port = [] { return true; };
  s.system->on_run = [](const std::vector<std::string>& argv) {
    return argv[0] == "launchctl" ? 0 : 1;  // loaded, but the process stays absent
  };
  EXPECT_FALSE(s.manager->ensure_all());
  EXPECT_THAT(s.system->outs,
              ElementsAre("[sidecar] Port 8765 already in use \u2014 varnholt is up",
                          "[sidecar] ostrel-service LaunchAgent loaded but process missing \u2014 "
                          "kickstarting",
                          "[sidecar] Kickstarted LaunchAgent com.quillfen.ostrel",
                          "[sidecar] ostrel-service not running \u2014 starting",
                          "[sidecar] ostrel-service ready via LaunchAgent"));
  EXPECT_THAT(s.system->command_texts(),
              Contains("launchctl kickstart -k gui/501/com.quillfen.ostrel"));
  EXPECT_FALSE(s.manager->child_pid("ostrel-service"));
}

// Each case runs the monitor on virtual time and begins quitting once a sleep ends at or past
// stop_after. A check shows up as the watcher's port-in-use line. Healthy: one fast check at 5 s
// finds both services up, then checks follow every 30 s. Router down: six fast checks from 5 to 30
// s, then checks at 60 and 90.
TEST(HealthMonitor, ChecksFastUntilBothRunThenSlowly) {
  struct Case {
    const char* what;
    bool router_runs;
    double stop_after;
    std::vector<double> checks;  // seconds at which a check probed the port
  };
  const std::vector<Case> cases = {
      {"healthy", true, 70, {5, 35, 65}},
      {"router never comes up", false, 95, {5, 10, 15, 20, 25, 30, 60, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture s;
    s.system->on_port = [] { return true; };
    s.system->on_serving = [&](const std::string&) { return c.router_runs; };
    s.system->after_sleep = [&](double t) {
      if (t >= c.stop_after) s.manager->begin_quit();
    };
    run_health_monitor(*s.manager);
    std::vector<double> checks;
    for (size_t i = 0; i < s.system->outs.size(); ++i)
      if (s.system->outs[i] == "[sidecar] Port 8765 already in use \u2014 varnholt is up")
        checks.push_back(s.system->out_times[i]);
    EXPECT_EQ(checks, c.checks);
    if (!c.router_runs) {
      EXPECT_THAT(s.system->errs, Contains("[sidecar] health check ensure failed: No sidecar "
                                           "binary or project root for ostrel-service"));
    }
  }
}

// The kickstart's 15-second wait fails, then a local child starts but the port still never opens.
// The result is about 30 virtual seconds, an error, and the child left running.
TEST(RestartSidecar, WatcherAgentThatNeverAnswersFallsBackThenFails) {
  Fixture s;
  s.add_program("varnholt-service");
  s.add_plist("com.quillfen.varnholt");
  s.system->on_run = [](const std::vector<std::string>&) { return 0; };
  EXPECT_EQ(s.manager->restart_sidecar("varnholt-service"),
            "varnholt restart failed \u2014 port not ready");
  EXPECT_NEAR(s.system->elapsed_seconds(), 30.0, 0.5);
  EXPECT_THAT(s.system->command_texts(),
              Contains("launchctl kickstart -k gui/501/com.quillfen.varnholt"));
  EXPECT_TRUE(s.manager->child_pid("varnholt-service"));
}

// Unknown names touch nothing. Without a plist, a restart replaces the running child with one that
// has a new pid. With a plist, the child is stopped and only the agent is kickstarted.
TEST(RestartSidecar, RouterAndUnknownNames) {
  Fixture s;
  s.add_program("ostrel-service");
  EXPECT_EQ(s.manager->restart_sidecar("something"), "Unknown service: something");
  EXPECT_TRUE(s.system->outs.empty());

  ASSERT_FALSE(s.manager->start_local_process("ostrel-service"));
  auto first = s.manager->child_pid("ostrel-service");
  EXPECT_FALSE(s.manager->restart_sidecar("ostrel-service"));
  EXPECT_NE(s.manager->child_pid("ostrel-service"), first);

  // With the router's property list the agent is kickstarted and nothing else is awaited.
  s.add_plist("com.quillfen.ostrel");
  s.system->on_run = [](const std::vector<std::string>&) { return 0; };
  EXPECT_FALSE(s.manager->restart_sidecar("ostrel-service"));
  EXPECT_FALSE(s.manager->child_pid("ostrel-service"));
  EXPECT_THAT(s.system->command_texts(),
              Contains("launchctl kickstart -k gui/501/com.quillfen.ostrel"));
  EXPECT_THAT(s.system->outs, Not(Contains("[sidecar] ostrel-service started via local process")));
}

}  // namespace
}  // namespace ostrel::sidecar
