/*
 * Tests the router's control files inside a fresh temporary home: the pid file's private folder
 * and its round trip, which file texts count as a process id, that removal spares a pid file now
 * holding another id, and that a route-now request is taken exactly once.
 */
#include "core/router_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace ostrel {
namespace {

class RouterControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so each test gets its
    // own home and TearDown removes all of it.
    char tmpl[] = "/tmp/router_control_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { fs::remove_all(home_); }
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path home_;
};

TEST_F(RouterControlTest, PidFileIsWrittenInAPrivateFolderAndReadBack) {
  fs::path file = router_pid_file(home_);
  ASSERT_EQ(write_pid_file(file, 4242), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // The pid file lies one level below home, in the folder write_pid_file had to create, so this
  // checks the mode it gave that folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_pid_file(file), 4242);
}

TEST_F(RouterControlTest, OnlyAPlainPositiveNumberIsAProcessId) {
  fs::path file = home_ / "pid";
  // Leading blanks, a sign, zero, a second number and a value too large for pid_t are all refused;
  // only a trailing newline is allowed after the digits.
  const std::pair<const char*, std::optional<pid_t>> cases[] = {
      {"17\n", 17},
      {"17", 17},
      {"  17\n", std::nullopt},
      {"", std::nullopt},
      {"0\n", std::nullopt},
      {"-5\n", std::nullopt},
      {"17 18\n", std::nullopt},
      {"abc", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    write(file, text);
    EXPECT_EQ(read_pid_file(file), expected) << '"' << text << '"';
  }
  EXPECT_EQ(read_pid_file(home_ / "missing"), std::nullopt);
}

TEST_F(RouterControlTest, APidFileTakenOverByAnotherRouterIsLeftAlone) {
  fs::path file = router_pid_file(home_);
  ASSERT_EQ(write_pid_file(file, 100), std::nullopt);
  // The file holds 100, so a router with id 200 must leave it for the router that wrote it.
  remove_pid_file_if_ours(file, 200);
  EXPECT_TRUE(fs::exists(file));
  remove_pid_file_if_ours(file, 100);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RouterControlTest, ARouteNowRequestIsTakenOnce) {
  fs::path file = route_now_request_file(home_);
  // Taking before any request reports false; after one write the first take is true and the second
  // false again.
  EXPECT_FALSE(take_route_now_request(file));
  ASSERT_EQ(write_route_now_request(file), std::nullopt);
  EXPECT_TRUE(take_route_now_request(file));
  EXPECT_FALSE(take_route_now_request(file));
}

}  // namespace
}  // namespace ostrel
