#include "platform/editor_launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A PATH holding only stand-ins that record what they were asked to open.
class EditorOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs from sharing one folder.
    dir_ = fs::temp_directory_path() / ("editor-launcher-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void stand_in(const std::string& name) {
    fs::path p = dir_ / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\necho " << name << " \"$1\" >> " << (dir_ / "log").string()
                     << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string log() {
    // open returns once the opener has started, not once it has written, so this waits up to 500 ×
    // 10 ms for the log to appear.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "log"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ostringstream s;
    s << std::ifstream(dir_ / "log").rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(EditorOnPath, CursorThenCodeThenTheDesktopOpener) {
  auto launcher = make_editor_launcher();
  EXPECT_EQ(launcher->editor(), std::nullopt);
  stand_in("xdg-open");
  auto opened = launcher->open("/p/acme/acme.code-workspace");
  EXPECT_EQ(opened.program, "xdg-open");
  EXPECT_FALSE(opened.error);
  EXPECT_EQ(log(), "xdg-open /p/acme/acme.code-workspace\n");

  fs::remove(dir_ / "log");
  stand_in("code");
  EXPECT_EQ(launcher->editor(), "code");
  stand_in("cursor");
  EXPECT_EQ(launcher->editor(), "cursor");
  EXPECT_EQ(launcher->open("/p/acme").program, "cursor");
  EXPECT_EQ(log(), "cursor /p/acme\n");
}

TEST_F(EditorOnPath, NothingToOpenWithIsAnError) {
  // With PATH holding nothing, not even xdg-open, starting the opener fails and its error is set.
  auto opened = make_editor_launcher()->open("/p/acme");
  EXPECT_TRUE(opened.error);
}

}  // namespace
}  // namespace ostrel
