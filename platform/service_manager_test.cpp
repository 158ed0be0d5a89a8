/*
 * Tests both service-manager backends by putting a small shell script, named after the tool, first
 * on PATH, so the backend runs it in place of the real systemctl or launchctl. The script appends
 * each call's arguments to calls.txt and replies with fixed output, error text and exit status.
 * This lets each test check both how replies become ServiceStatus or ServiceActionResult and the
 * exact command lines sent. Table-driven cases cover running, stopped, unreachable and failing
 * answers.
 */
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A folder with one stand-in tool first on PATH. The tool appends its arguments to calls.txt,
// prints `out` and `err` and exits with `status`.
class StandIn {
 public:
  StandIn(const std::string& tool, const std::string& out, const std::string& err, int status) {
    // The folder is named by process id and cleared first, so calls left from an earlier run with
    // the same pid do not leak in. Two StandIn objects alive at once would share it.
    dir_ = fs::temp_directory_path() / ("svc-manager-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::path script = dir_ / tool;
    // out and err are pasted inside single quotes, so neither may contain a single quote.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << (dir_ / "calls.txt").string()
                          << "'\nprintf '%s' '" << out << "'\nprintf '%s' '" << err
                          << "' >&2\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    // Saves PATH for the destructor to restore; a missing PATH comes back as an empty one.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~StandIn() {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string calls() const {
    std::ifstream in(dir_ / "calls.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path dir_;
  std::string old_path_;
};

// One table row: the tool's reply plus the expected fields. unavailable and error only record
// whether that optional is set.
struct StatusCase {
  const char* name;
  std::string out, err;
  int status;
  bool running;
  std::string state;
  bool unavailable, error;
};

TEST(SystemdUserServiceManager, StatusIsTheUnitsActiveState) {
  // Exit status 3 with "inactive" or "failed" still counts as an answer because the word is a
  // known unit state. The last two rows differ only in their stderr text.
  const StatusCase cases[] = {
      {"active", "active\n", "", 0, true, "active", false, false},
      {"inactive", "inactive\n", "", 3, false, "inactive", false, false},
      {"loaded but dead", "failed\n", "", 3, false, "failed", false, false},
      {"no user bus", "", "Failed to connect to bus: No medium found\n", 1, false, "", true, false},
      {"odd answer", "", "Something else broke\n", 1, false, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn systemctl("systemctl", c.out, c.err, c.status);
    ServiceStatus s = make_systemd_user_service_manager()->status(kRouterServiceLabel);
    EXPECT_EQ(s.running, c.running);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.unavailable.has_value(), c.unavailable);
    EXPECT_EQ(s.error.has_value(), c.error);
    // Each case builds a new StandIn, so calls.txt holds only that case's call.
    EXPECT_EQ(systemctl.calls(), "--user is-active com.quillfen.ostrel.service\n");
  }
}

TEST(SystemdUserServiceManager, ActionsNameTheUnitAndSayWhyTheyFailed) {
  {
    StandIn systemctl("systemctl", "", "", 0);
    auto manager = make_systemd_user_service_manager();
    EXPECT_TRUE(manager->start(kRouterServiceLabel).success);
    EXPECT_TRUE(manager->restart(kRouterServiceLabel).success);
    ServiceActionResult stopped = manager->stop(kRouterServiceLabel);
    EXPECT_TRUE(stopped.success);
    // The message is the verb in past tense followed by the unit name.
    EXPECT_EQ(stopped.message, "Stopped com.quillfen.ostrel.service");
    EXPECT_EQ(systemctl.calls(),
              "--user start com.quillfen.ostrel.service\n"
              "--user restart com.quillfen.ostrel.service\n"
              "--user stop com.quillfen.ostrel.service\n");
  }
  {
    StandIn systemctl("systemctl", "", "Failed to connect to bus: No medium found\n", 1);
    ServiceActionResult r = make_systemd_user_service_manager()->start(kRouterServiceLabel);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("No user service manager runs here"), std::string::npos) << r.message;
  }
  {
    // Exit 5 with this stderr is not a bus failure, so the message carries the stderr line.
    StandIn systemctl("systemctl", "", "Unit com.quillfen.ostrel.service not found.\n", 5);
    ServiceActionResult r = make_systemd_user_service_manager()->start(kRouterServiceLabel);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("not found"), std::string::npos) << r.message;
  }
}

TEST(SystemdUserServiceManager, MissingSystemctlMeansNoManager) {
  // Used only to save and restore PATH; PATH then points to a folder where systemctl cannot be
  // found.
  StandIn other("unrelated-tool", "", "", 0);
  ::setenv("PATH", "/nonexistent", 1);
  ServiceStatus s = make_systemd_user_service_manager()->status(kRouterServiceLabel);
  EXPECT_TRUE(s.unavailable.has_value());
  EXPECT_FALSE(s.running);
}

TEST(LaunchctlServiceManager, RunningNeedsAProcessNotJustTheLabel) {
  const StatusCase cases[] = {
      {"running", "PID\tStatus\tLabel\n412\t0\tcom.quillfen.ostrel\n", "", 0, true, "running",
       false, false},
      {"loaded, no process", "PID\tStatus\tLabel\n-\t78\tcom.quillfen.ostrel\n", "", 0, false,
       "loaded", false, false},
      {"label only inside another", "PID\tStatus\tLabel\n9\t0\tcom.quillfen.ostrel.helper\n", "", 0,
       false, "not loaded", false, false},
      {"launchctl fails", "", "boom\n", 1, false, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn launchctl("launchctl", c.out, c.err, c.status);
    ServiceStatus s = make_launchctl_service_manager()->status(kRouterServiceLabel);
    EXPECT_EQ(s.running, c.running);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.error.has_value(), c.error);
    EXPECT_EQ(launchctl.calls(), "list\n");
  }
}

TEST(LaunchctlServiceManager, RestartKickstartsALoadedAgent) {
  StandIn launchctl("launchctl", "", "", 0);
  // The script exits 0 for `list <label>` as well, so the agent counts as loaded and restart
  // kickstarts with -k instead of bootstrapping.
  EXPECT_TRUE(make_launchctl_service_manager()->restart(kRouterServiceLabel).success);
  std::string gui = "gui/" + std::to_string(::getuid()) + "/com.quillfen.ostrel";
  EXPECT_EQ(launchctl.calls(), "list com.quillfen.ostrel\nkickstart -k " + gui + "\n");
}

}  // namespace
}  // namespace ostrel
