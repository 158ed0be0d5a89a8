/*
 * Tests the /proc process finder in two ways. The fixture writes /proc-shaped entries, each with a
 * status file, an environ and an exe link, under a fresh temporary folder. The second test starts
 * a real child process and finds it through the system's /proc.
 */
#include "platform/process_finder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/paths.h"
#include "core/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class ProcessFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/process_finder_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Resolved once, so every path the tests build from root_ is already free of links.
    root_ = fs::canonical(tmpl);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "other");
  }
  void TearDown() override { fs::remove_all(root_); }

  // One entry of a /proc-shaped folder.
  void fake_process(const std::string& pid, uid_t uid, const fs::path& exe,
                    const std::string& home) {
    fs::path dir = root_ / "proc" / pid;
    fs::create_directories(dir);
    // Name comes first, so the Uid line follows a newline as owner_of needs; the uid is repeated
    // for all four id columns.
    std::ofstream(dir / "status") << "Name:\tx\nUmask:\t0022\nUid:\t" << uid << "\t" << uid << "\t"
                                  << uid << "\t" << uid << "\nGid:\t1\t1\t1\t1\n";
    std::string environ = "PATH=/usr/bin";
    environ += '\0';
    // An empty home leaves HOME out of the environment entirely.
    if (!home.empty()) environ += "HOME=" + home + '\0';
    environ += "LANG=C";
    environ += '\0';
    std::ofstream(dir / "environ", std::ios::binary) << environ;
    // The link target need not exist: the finder reads the link, never the file.
    fs::create_symlink(exe, dir / "exe");
  }

  fs::path root_;
};

TEST_F(ProcessFinderTest, FindsOnlyThisUsersProgramServingThisHome) {
  const std::string home = (root_ / "home").string();
  const std::string triple_copy = "/opt/bin/ostrel-service-" + target_triple();
  fake_process("10", 1000, "/opt/bin/ostrel-service", home);
  fake_process("11", 1000, triple_copy, home + "/");                    // same home, other spelling
  fake_process("12", 1000, "/opt/bin/ostrel-service (deleted)", home);  // rebuilt while running
  fake_process("20", 1001, "/opt/bin/ostrel-service", home);            // another user
  fake_process("21", 1000, "/opt/bin/ostrel-service", (root_ / "other").string());
  fake_process("22", 1000, "/opt/bin/ostrel-service", "");        // no HOME
  fake_process("23", 1000, "/opt/bin/varnholt-service", home);    // another program
  fake_process("24", 1000, "/opt/bin/ostrel-service-old", home);  // not a build copy
  fake_process("self", 1000, "/opt/bin/ostrel-service", home);    // not a process id
  // An empty folder has no status, so owner_of fails and it is skipped.
  fs::create_directories(root_ / "proc" / "30");                  // vanished meanwhile

  auto finder = make_proc_process_finder(root_ / "proc", 1000);
  // Only 10, 11 and 12 pass every test of owner, program file and home. Any other home finds
  // nothing, and a missing root gives an empty list.
  EXPECT_EQ(finder->find_serving("ostrel-service", root_ / "home"),
            (std::vector<pid_t>{10, 11, 12}));
  EXPECT_EQ(finder->find_serving("ostrel-service", root_ / "nobody"), std::vector<pid_t>{});
  EXPECT_EQ(make_proc_process_finder(root_ / "missing", 1000)->find_serving("x", "/"),
            std::vector<pid_t>{});
}

TEST_F(ProcessFinderTest, FindsARunningProgramByItsHome) {
  fs::path program = root_ / "ostrel-service";
  // The copy carries the searched name, so the child's exe link ends in "ostrel-service"; the
  // argument 30 keeps it running that many seconds.
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  SpawnOptions options;
  options.argv = {program.string(), "30"};
  options.env = {{"HOME", (root_ / "home").string()}};
  std::string error;
  auto child = ChildProcess::start(options, &error);
  ASSERT_TRUE(child) << error;

  auto finder = make_process_finder();
  std::vector<pid_t> found;
  // Polls up to 100 times, 20 ms apart, about two seconds in all, because the exe link only names
  // the program once the child has executed it.
  for (int i = 0; i < 100 && found.empty(); ++i) {
    found = finder->find_serving("ostrel-service", root_ / "home");
    if (found.empty()) usleep(20000);  // until the child has executed the program
  }
  EXPECT_EQ(found, std::vector<pid_t>{child->pid()});
  // The same running child must not be found for a different home.
  EXPECT_EQ(finder->find_serving("ostrel-service", root_ / "other"), std::vector<pid_t>{});
  // Stops the child, allowing up to two seconds, so it does not outlive the test.
  child->terminate(std::chrono::seconds(2));
}

}  // namespace
}  // namespace ostrel
