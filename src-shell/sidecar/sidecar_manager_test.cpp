/*
 * Exercises SidecarManager against a fake system inside temporary folders. Short shell programs
 * are written as the service executables, so real children run and report their working folder,
 * environment and output through files. Cases cover where the executable is found, the
 * project-root search, log appending and rotation, the dashboard variable, repeated starts,
 * graceful and forced stops, the status sources and refusal once quitting. Each test calls
 * stop_all so that no sleeping child outlives its folder.
 */
#include "src-shell/sidecar/sidecar_manager.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/file_io.h"
#include "src-shell/sidecar/fake_system_test_support.h"

namespace ostrel::sidecar {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeSystem;
using ::testing::HasSubstr;
using testing::TempDir;

std::shared_ptr<FakeSystem> fake(const fs::path& home) {
  auto system = std::make_shared<FakeSystem>();
  system->home_path = home;
  return system;
}

// Waits for a file a started stand-in writes; the content, or "" after the limit.
std::string wait_for_file(const fs::path& path) {
  // Polls up to 500 times every 10 ms, about five seconds. A file that exists but is still empty
  // counts as not yet written.
  for (int i = 0; i < 500; ++i) {
    auto read = read_text_file(path);
    if (read.ok() && !read.content.empty()) return read.content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// For "src-shell/x/y" the walk steps up three times to R and finds R/src-shell/bin. For the
// deepest bin folder the walk ends before reaching R. R has no CMakeLists.txt and there is no
// property list, so the project-root fallback fails too.
TEST(SidecarManager, FindsTheExecutableUpToFourFoldersAbove) {
  struct Case {
    const char* bin_dir;  // below the temporary root R
    bool found;
  };
  const std::vector<Case> cases = {
      {"app", true},                 // beside the app
      {"src-shell/x/y", true},       // R/src-shell is the fourth folder tested
      {"src-shell/x/y/z/w", false},  // the fifth and last folder tested is R/src-shell/x
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bin_dir);
    TempDir root;
    auto system = fake(root.path());
    SidecarManager manager(system);
    fs::path bin_dir = root.path() / c.bin_dir;
    fs::create_directories(bin_dir);
    std::string exe = service_executable_name("ostrel-service");
    fs::path program =
        std::string(c.bin_dir) == "app" ? bin_dir / exe : root.path() / "src-shell/bin" / exe;
    testing::write_program(program, "exec sleep 30");
    manager.set_bin_dir(bin_dir);

    MaybeError error = manager.start_local_process("ostrel-service");
    if (c.found) {
      EXPECT_FALSE(error) << *error;
      EXPECT_THAT(system->outs,
                  Contains("[sidecar] Starting ostrel-service from " + program.string()));
    } else {
      EXPECT_EQ(error, "No sidecar binary or project root for ostrel-service");
      EXPECT_FALSE(manager.child_pid("ostrel-service"));
    }
    manager.stop_all();
  }
}

TEST(SidecarManager, StartsTheDevelopmentTreesProgramFromTheProjectRoot) {
  TempDir root;
  auto system = fake(root.path());
  SidecarManager manager(system);
  testing::make_project_root(root.path());
  // The bin folder lies under a folder that is not a root and holds no program nearby, so the
  // start has to go through the set project root.
  manager.set_bin_dir(root.path() / "elsewhere/a/b/c/d/e");
  manager.set_project_root(root.path());
  // The root is valid but its src-shell/bin program does not exist yet, so the first start reports
  // the missing path.
  EXPECT_EQ(
      manager.start_local_process("ostrel-service"),
      "Script not found: " +
          (root.path() / "src-shell/bin" / service_executable_name("ostrel-service")).string());

  fs::path out = root.path() / "cwd.txt";
  testing::write_program(root.path() / "src-shell/bin" / service_executable_name("ostrel-service"),
                         "pwd > " + out.string() + "; exec sleep 30");
  EXPECT_FALSE(manager.start_local_process("ostrel-service"));
  // Compared with the canonical root, because the program prints its working folder as the shell
  // reports it.
  EXPECT_EQ(wait_for_file(out), fs::canonical(root.path()).string() + "\n");
  manager.stop_all();
}

// A system whose services log into one folder.
struct LoggingSystem : FakeSystem {
  fs::path folder;
  std::optional<fs::path> service_log(const std::string& name) override {
    return folder / (name + ".log");
  }
};

TEST(SidecarManager, AChildsOutputIsAppendedToItsLogWhichIsRotatedBySize) {
  TempDir root;
  auto system = std::make_shared<LoggingSystem>();
  system->home_path = root.path();
  system->folder = root.path() / "state" / "ostrel";
  SidecarManager manager(system);
  fs::path bin_dir = root.path() / "app";
  fs::create_directories(bin_dir);
  manager.set_bin_dir(bin_dir);
  testing::write_program(bin_dir / service_executable_name("varnholt-service"),
                         "echo out; echo err >&2; exec sleep 30");
  const fs::path log = system->folder / "varnholt-service.log";
  // The log's size once it has reached `size`, or after the limit.
  auto size_when = [&](std::size_t size) {
    for (int i = 0; i < 500 && read_text_file(log).content.size() < size; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_text_file(log).content.size();
  };

  // Appended, standard output and error alike, run after run.
  for (std::size_t run = 1; run <= 2; ++run) {
    ASSERT_FALSE(manager.start_local_process("varnholt-service"));
    EXPECT_EQ(size_when(8 * run), 8 * run);
    manager.stop_all();
  }
  EXPECT_THAT(read_text_file(log).content, HasSubstr("err\n"));

  // 11 MiB is over the 10 MiB limit, so the next start moves this file to ".1" and the new log
  // holds only that run's 8 bytes.
  testing::write_file(log, std::string(11 * 1024 * 1024, 'x'));
  ASSERT_FALSE(manager.start_local_process("varnholt-service"));
  EXPECT_EQ(size_when(8), 8u);
  EXPECT_EQ(fs::file_size(log.string() + ".1"), 11u * 1024 * 1024);
  manager.stop_all();
}

TEST(SidecarManager, ResolvesTheProjectRoot) {
  TempDir dir;
  const fs::path r = dir.path();
  testing::make_project_root(r / "root");
  testing::make_project_root(r / "plist-root");
  const std::string exe = service_executable_name("varnholt-service");
  // The test writes the watcher's property list at this path under the fake home, or removes it
  // when a case has none.
  const fs::path plist = r / "home/Library/LaunchAgents/com.quillfen.varnholt.plist";

  struct Case {
    const char* what;
    std::optional<fs::path> project_root;
    fs::path bin_dir;
    std::string plist;  // empty: no property list
    std::optional<fs::path> expected;
  };
  // "set root that is no root" walks up from root/build/a/b and reaches root at its fourth test.
  // In the property-list case the first line names a deleted folder and is skipped; the second
  // needs the tab and the "\r" trimmed away.
  const std::vector<Case> cases = {
      {"set root", r / "root", r / "nowhere", "", r / "root"},
      {"set root that is no root falls through", r / "nowhere", r / "root/build/a/b", "",
       r / "root"},
      {"bin folder's grandparent", std::nullopt, r / "root/x/bin", "", r / "root"},
      {"five levels up", std::nullopt, r / "root/a/b/c/d/e", "", r / "root"},
      {"six levels up is too far", std::nullopt, r / "root/a/b/c/d/e/f", "", std::nullopt},
      {"property list, deleted program skipped", std::nullopt, r / "nowhere",
       "  <string>/gone/src-shell/bin/" + exe + "</string>\n\t<string>" +
           (r / "plist-root/src-shell/bin" / exe).string() + "</string>\r\n",
       r / "plist-root"},
      {"nothing", std::nullopt, r / "nowhere", "<string>/gone/" + exe + "</string>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto system = fake(r / "home");
    SidecarManager manager(system);
    if (c.project_root) manager.set_project_root(*c.project_root);
    manager.set_bin_dir(c.bin_dir);
    std::error_code ec;
    // Removed before every case, so that one case's property list cannot answer for the next.
    fs::remove(plist, ec);
    if (!c.plist.empty()) testing::write_file(plist, c.plist);
    EXPECT_EQ(manager.resolve_project_root(), c.expected);
  }
}

TEST(SidecarManager, OnlyTheWatcherGetsTheDashboardFolder) {
  struct Case {
    const char* name;
    bool with_index;
    std::string expected;  // DASH stands for the dashboard folder
  };
  const std::vector<Case> cases = {
      {"varnholt-service", true, "DASH"},
      {"varnholt-service", false, "unset"},
      {"ostrel-service", true, "unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.with_index ? " with index" : " without index"));
    TempDir dir;
    auto system = fake(dir.path());
    SidecarManager manager(system);
    manager.set_bin_dir(dir.path() / "app");
    fs::path dash = dir.path() / "dash";
    fs::create_directories(dash);
    if (c.with_index) testing::write_file(dash / "index.html", "<html></html>");
    manager.set_dashboard_dir(dash);
    fs::path out = dir.path() / "env.txt";
    testing::write_program(
        dir.path() / "app" / service_executable_name(c.name),
        "echo \"${OSTREL_DASHBOARD_DIR-unset}\" > " + out.string() + "; exec sleep 30");
    ASSERT_FALSE(manager.start_local_process(c.name));
    std::string expected = c.expected == "DASH" ? dash.string() : c.expected;
    EXPECT_EQ(wait_for_file(out), expected + "\n");
    manager.stop_all();
  }
}

// The second start finds the child alive and returns without logging or spawning, so the pid and
// the output count stay the same.
TEST(SidecarManager, StartingARunningServiceStartsNothingMore) {
  TempDir dir;
  auto system = fake(dir.path());
  SidecarManager manager(system);
  manager.set_bin_dir(dir.path());
  testing::write_program(dir.path() / service_executable_name("ostrel-service"), "exec sleep 30");
  ASSERT_FALSE(manager.start_local_process("ostrel-service"));
  auto first = manager.child_pid("ostrel-service");
  size_t lines = system->outs.size();
  ASSERT_FALSE(manager.start_local_process("ostrel-service"));
  EXPECT_EQ(manager.child_pid("ostrel-service"), first);
  EXPECT_EQ(system->outs.size(), lines);
  EXPECT_EQ(manager.start_local_process("foo"), "Unknown service: foo");
  manager.stop_all();
}

TEST(SidecarManager, StopEndsGracefullyOrKills) {
  struct Case {
    const char* body;
    bool real_time;
    const char* last_line;
  };
  const std::vector<Case> cases = {
      {"exec sleep 30", true, "[sidecar] ostrel-service stopped gracefully"},
      // Ignores SIGTERM; the 5 seconds pass on the fake clock.
      {"trap '' TERM; while :; do sleep 1; done", false,
       "[sidecar] ostrel-service didn't stop, killing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TempDir dir;
    auto system = fake(dir.path());
    // With real_time false, the clock runs on the fake system, so the five-second grace passes
    // without real waiting.
    system->real_time = c.real_time;
    SidecarManager manager(system);
    manager.set_bin_dir(dir.path());
    fs::path ready = dir.path() / "ready";
    testing::write_program(dir.path() / service_executable_name("ostrel-service"),
                           "echo up > " + ready.string() + "; " + c.body);
    ASSERT_FALSE(manager.start_local_process("ostrel-service"));
    ASSERT_FALSE(wait_for_file(ready).empty());  // the trap is in place
    pid_t pid = *manager.child_pid("ostrel-service");
    manager.stop_all();
    EXPECT_THAT(system->outs,
                Contains("[sidecar] Stopping ostrel-service (pid: " + std::to_string(pid) + ")"));
    EXPECT_EQ(system->outs.back(), c.last_line);
    EXPECT_FALSE(manager.child_pid("ostrel-service"));
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
  }
}

// With no children, the router falls back to its launch agent query and the process search, and
// the watcher falls back to the port. The launch agent query is the only command recorded.
TEST(SidecarManager, StatusAsksSlotsAgentsProcessesAndPort) {
  TempDir dir;
  auto system = fake(dir.path());
  SidecarManager manager(system);
  SidecarStatus status = manager.get_status();
  EXPECT_FALSE(status.router_running);
  EXPECT_FALSE(status.watcher_running);
  EXPECT_THAT(system->command_texts(),
              ElementsAre("launchctl list com.quillfen.ostrel"));

  system->on_serving = [](const std::string& program) { return program == "ostrel-service"; };
  system->on_port = [] { return true; };
  status = manager.get_status();
  EXPECT_TRUE(status.router_running);
  EXPECT_TRUE(status.watcher_running);
}

TEST(SidecarManager, NothingStartsOnceQuitting) {
  TempDir dir;
  auto system = fake(dir.path());
  SidecarManager manager(system);
  manager.set_bin_dir(dir.path());
  testing::write_program(dir.path() / service_executable_name("ostrel-service"), "exec sleep 30");
  manager.begin_quit();
  // begin_quit is called before the start, so the slot check refuses and no child appears. pause
  // then returns false without waiting the five seconds.
  EXPECT_THAT(manager.start_local_process("ostrel-service").value_or(""), HasSubstr("quitting"));
  EXPECT_FALSE(manager.child_pid("ostrel-service"));
  EXPECT_FALSE(manager.pause(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace ostrel::sidecar
