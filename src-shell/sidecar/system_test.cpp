// The supervisor's view of the machine, with stand-in processes.
#include "src-shell/sidecar/system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "core/process.h"
#include "src-shell/sidecar/fake_system_test_support.h"

namespace ostrel::sidecar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::unique_ptr<ChildProcess> stand_in(const fs::path& program, const fs::path& home) {
  SpawnOptions options;
  options.argv = {program.string(), "60"};
  options.env = {{"HOME", home.string()}};
  std::string error;
  auto child = ChildProcess::start(options, &error);
  EXPECT_TRUE(child) << error;
  return child;
}

// Another home's router (a test's, a second session's) must not stop ours from starting.
TEST(RealSystem, CountsOnlyARouterServingThisHome) {
  TempDir dir;
  fs::path program = dir.path() / "ostrel-service";
  fs::copy_file(*find_executable("sleep"), program);
  fs::create_directories(dir.path() / "home");
  fs::create_directories(dir.path() / "other");
  const char* saved = getenv("HOME");
  std::string saved_home = saved ? saved : "";
  setenv("HOME", (dir.path() / "home").c_str(), 1);
  auto system = make_real_system();

  auto other = stand_in(program, dir.path() / "other");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // until exec has happened
  EXPECT_FALSE(system->serving_this_home("ostrel-service"));
  auto ours = stand_in(program, dir.path() / "home");
  bool found = false;
  for (int i = 0; i < 50 && !found; ++i) {
    found = system->serving_this_home("ostrel-service");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found);

  if (other) other->terminate(std::chrono::milliseconds(500));
  if (ours) ours->terminate(std::chrono::milliseconds(500));
  if (saved) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace ostrel::sidecar
