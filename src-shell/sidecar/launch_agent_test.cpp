/*
 * Checks launchctl handling on a FakeSystem. It covers the command order and final progress line
 * of ensure_launch_agent for each set of exit codes, a missing plist that runs nothing, the root
 * fallback for an empty home, and the loaded probe through launchctl list.
 */
#include "src-shell/sidecar/launch_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src-shell/sidecar/fake_system_test_support.h"

namespace ostrel::sidecar {
namespace {

using ::testing::ElementsAre;
using testing::FakeSystem;
using testing::TempDir;

// Exit codes the scripted launchctl returns for list, bootstrap and load. Any other subcommand,
// such as kickstart, returns 0.
struct AgentCase {
  const char* what;
  int list, bootstrap, load;
  bool kickstart;
  std::vector<std::string> commands;  // PLIST stands for the property list path
  const char* line;                   // the last progress line, "" for none
  bool result;
};

TEST(LaunchAgent, RunsLaunchctlInOrderAndReportsTheOutcome) {
  // Any non-zero code counts as failure, 5 and -1 alike. A loaded agent with no kickstart prints
  // no line.
  const std::vector<AgentCase> cases = {
      {"loaded, no kickstart", 0, 1, 1, false, {"launchctl list L"}, "", true},
      {"loaded, kickstart",
       0,
       1,
       1,
       true,
       {"launchctl list L", "launchctl kickstart -k gui/501/L"},
       "[sidecar] Kickstarted LaunchAgent L",
       true},
      {"bootstrap works",
       1,
       0,
       1,
       false,
       {"launchctl list L", "launchctl bootstrap gui/501 PLIST"},
       "[sidecar] Bootstrapped LaunchAgent L",
       true},
      {"bootstrap fails, load works",
       1,
       5,
       0,
       true,
       {"launchctl list L", "launchctl bootstrap gui/501 PLIST", "launchctl load -w PLIST"},
       "[sidecar] Loaded LaunchAgent L",
       true},
      {"nothing works",
       1,
       5,
       -1,
       false,
       {"launchctl list L", "launchctl bootstrap gui/501 PLIST", "launchctl load -w PLIST"},
       "[sidecar] Failed to load LaunchAgent L",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    FakeSystem system;
    system.home_path = home.path();
    std::string plist = (home.path() / "Library/LaunchAgents/L.plist").string();
    testing::write_file(plist, "<plist/>");
    // Dispatches on the subcommand in argv[1].
    system.on_run = [&](const std::vector<std::string>& argv) {
      if (argv[1] == "list") return c.list;
      if (argv[1] == "bootstrap") return c.bootstrap;
      if (argv[1] == "load") return c.load;
      return 0;
    };
    EXPECT_EQ(ensure_launch_agent(system, "L", c.kickstart), c.result);
    std::vector<std::string> expected;
    for (std::string e : c.commands) {
      // Puts the real path, under the per-case temp home, in place of the PLIST marker.
      if (auto at = e.find("PLIST"); at != std::string::npos) e.replace(at, 5, plist);
      expected.push_back(e);
    }
    EXPECT_EQ(system.command_texts(), expected);
    if (*c.line) {
      EXPECT_THAT(system.outs, ElementsAre(c.line));
    } else {
      EXPECT_TRUE(system.outs.empty());
    }
  }
}

// No file is written, so the existence check fails before any launchctl call.
TEST(LaunchAgent, MissingPropertyListRunsNothing) {
  FakeSystem system;
  system.home_path = "/home/someone";
  EXPECT_FALSE(ensure_launch_agent(system, "com.quillfen.varnholt", true));
  EXPECT_TRUE(system.commands.empty());
  EXPECT_THAT(system.outs,
              ElementsAre("[sidecar] LaunchAgent plist not found: "
                          "/home/someone/Library/LaunchAgents/com.quillfen.varnholt.plist"));
}

TEST(LaunchAgent, UnknownHomeGivesPathUnderRoot) {
  FakeSystem system;
  system.home_path = "";
  EXPECT_EQ(launch_agent_plist(system, "com.quillfen.ostrel"),
            "/Library/LaunchAgents/com.quillfen.ostrel.plist");
}

TEST(LaunchAgent, ProbeAsksLaunchctl) {
  FakeSystem system;
  // Any non-zero exit, here -1, means not loaded.
  system.on_run = [](const std::vector<std::string>&) { return -1; };
  EXPECT_FALSE(is_launch_agent_loaded(system, "com.quillfen.ostrel"));
  EXPECT_THAT(system.command_texts(), ElementsAre("launchctl list com.quillfen.ostrel"));
}

}  // namespace
}  // namespace ostrel::sidecar
