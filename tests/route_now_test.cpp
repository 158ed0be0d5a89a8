// "Route now" across the two services: the real watcher and the real router in one temporary
// home, the request sent over the watcher's WebSocket, the note's move checked on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

class RouteNow : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    inbox_ = home_.path() / "Dropbox" / ".in";
    fs::create_directories(inbox_);
    acme_ = home_.write("projects/acme/CLAUDE.md", "# acme\n").parent_path();
    home_.write(".claude/inbox-filters.yaml",
                "filters:\n  - target: acme\n    patterns: [acme]\n"
                "project_paths:\n  acme: " +
                    acme_.string() + "\n");
    home_.write(".ostrel-config.json",
                R"({"llm_routing": {"enabled": false}, "embedding_routing": {"enabled": false}})");
    home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) +
                                             R"(, "watch_dirs": [")" +
                                             (home_.path() / "projects").string() + R"("]})");
    // Routing stays paused throughout: only "Route now" may move the note.
    home_.write(".ostrel-pause-inbox-routing", "");
    watcher_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    ASSERT_TRUE(watcher_);
    ASSERT_TRUE(watcher_->wait_for_port(port_)) << watcher_->log();
    ASSERT_TRUE(client_.connect(port_));
  }

  ojson route_now() {
    client_.send_json({{"type", "route_inbox_items"}});
    auto reply = client_.receive_type("route_inbox_items_result");
    return reply ? *reply : ojson();
  }

  TempHome home_;
  int port_ = 0;
  fs::path inbox_, acme_;
  std::unique_ptr<RunningProgram> watcher_;
  WsClient client_;
};

TEST_F(RouteNow, MovesThePausedInboxOnceAndSaysWhenNoRouterRuns) {
  home_.write("Dropbox/.in/call-acme.md", "call them\n");
  ojson reply = route_now();
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["message"], "Router is not running");

  auto router = RunningProgram::start(built_program("router/ostrel-service"), home_);
  ASSERT_TRUE(router);
  ASSERT_TRUE(router->wait_for_log("Watching inbox directory for changes")) << router->log();
  ASSERT_TRUE(
      wait_until([&] { return fs::exists(home_.path() / ".ostrel" / "ostrel-service.pid"); }));
  EXPECT_EQ(home_.read(".ostrel/ostrel-service.pid"), std::to_string(router->pid()) + "\n");
  EXPECT_TRUE(fs::exists(inbox_ / "call-acme.md"));  // its start-up pass honoured the pause

  reply = route_now();
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_ / ".in" / "call-acme.md"); }))
      << router->log();
  EXPECT_EQ(router->log_count("Routing once on request while paused"), 1u);

  // A plain signal still honours the pause. The loop logs a signal only after the pass of the
  // one before it has returned, so the third line means the second pass is over.
  home_.write("Dropbox/.in/more-acme.md", "later\n");
  for (std::size_t seen : {2u, 3u}) {
    router->signal(SIGUSR1);
    ASSERT_TRUE(wait_until([&] {
      return router->log_count("Received sync signal (SIGUSR1)") >= seen;
    })) << router->log();
  }
  EXPECT_TRUE(fs::exists(inbox_ / "more-acme.md"));

  router->signal(SIGINT);
  EXPECT_EQ(router->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(home_.path() / ".ostrel" / "ostrel-service.pid"));
  EXPECT_EQ(route_now()["message"], "Router is not running");
}

}  // namespace
}  // namespace ostrel::test
