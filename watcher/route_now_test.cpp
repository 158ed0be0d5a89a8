/*
 * Tests route_inbox_items against a fake process finder and a recording signal sender, each test
 * in a fresh temporary home. The fake finder records which program and home it was asked about and
 * returns the pids the test set. The sender records each (pid, signal) pair, notes whether the
 * request file exists at that moment, and returns the error the test chose.
 */
#include "watcher/route_now.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "core/router_control.h"
#include "platform/process_finder.h"

namespace ostrel {
namespace {

struct FakeFinder : ProcessFinder {
  std::vector<pid_t> running;
  // Mutable because find_serving is const yet records its arguments for the test.
  mutable std::string asked_program;
  mutable fs::path asked_home;
  std::vector<pid_t> find_serving(std::string_view program, const fs::path& home) const override {
    asked_program = program;
    asked_home = home;
    return running;
  }
};

class RouteNowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/route_now_XXXXXX";
    // mkdtemp fills in the X's in place and returns null on failure, which stops the test before
    // it uses an unset home.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { fs::remove_all(home_); }

  ojson run(std::optional<std::string> signal_error = std::nullopt) {
    // The lambda captures by reference; it runs only during route_inbox_items, while the fixture
    // is alive.
    return route_inbox_items(home_, finder_, [&](pid_t pid, int signum) {
      signalled_.push_back({pid, signum});
      // The router takes the request when it handles the signal; here it must be waiting.
      request_seen_ = fs::exists(route_now_request_file(home_));
      return signal_error;
    });
  }

  fs::path home_;
  FakeFinder finder_;
  std::vector<std::pair<pid_t, int>> signalled_;
  bool request_seen_ = false;
};

TEST_F(RouteNowTest, WithoutARouterNothingIsSignalledAndTheReplySaysWhy) {
  // A pid file with no running router: the file alone must not lead to a signal or a request file.
  ASSERT_EQ(write_pid_file(router_pid_file(home_), 4321), std::nullopt);  // left by a killed one
  ojson reply = run();
  EXPECT_EQ(reply, (ojson{{"success", false}, {"message", "Router is not running"}}));
  EXPECT_TRUE(signalled_.empty());
  EXPECT_FALSE(fs::exists(route_now_request_file(home_)));
  EXPECT_EQ(finder_.asked_program, "ostrel-service");
  EXPECT_EQ(finder_.asked_home, home_);
}

TEST_F(RouteNowTest, SignalsTheConfirmedRouterWithTheRequestWaiting) {
  struct Case {
    std::vector<pid_t> running;
    std::optional<pid_t> recorded;
    pid_t signalled;
  };
  const Case cases[] = {
      {{300, 400}, 400, 400},      // the file names one that serves this home
      {{300, 400}, 999, 300},      // a stale file: another process may hold that id now
      {{300}, std::nullopt, 300},  // no file: a router from before the file existed
  };
  for (const auto& c : cases) {
    // Each case starts without the home's .ostrel folder and writes a pid file only when it has
    // one to record.
    fs::remove_all(home_ / ".ostrel");
    if (c.recorded) {
      ASSERT_EQ(write_pid_file(router_pid_file(home_), *c.recorded), std::nullopt);
    }
    finder_.running = c.running;
    signalled_.clear();
    ojson reply = run();
    // Streaming the reply prints its message when a case fails.
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(signalled_, (std::vector<std::pair<pid_t, int>>{{c.signalled, SIGUSR1}}));
    EXPECT_TRUE(request_seen_);
  }
}

TEST_F(RouteNowTest, AFailedSignalIsAFailureAndWithdrawsTheRequest) {
  finder_.running = {300};
  // The sender returns this error text, which must appear after the reply's prefix.
  ojson reply = run("Operation not permitted");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["message"], "Could not signal the router: Operation not permitted");
  // The request written before the failed signal must be taken back.
  EXPECT_FALSE(fs::exists(route_now_request_file(home_)));
}

}  // namespace
}  // namespace ostrel
