// Search across every project: the real watcher in a temporary home answers `search` from the
// index it keeps, and finds a task written after start-up once a scan has seen it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    shop_ = home_.write("Projects/shop/CLAUDE.md", "# shop\n").parent_path();
    home_.write("Projects/shop/.in/refined/checkout.md",
                "# Checkout\n\n**Done when:** a receipt is mailed to the buyer\n");
    home_.write("Projects/blog/CLAUDE.md", "# blog\n");
    home_.write("Projects/blog/.in/unrefined/drafts.md",
                "# Drafts\n\n**Done when:** drafts never reach the feed\n");
    home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) +
                                             R"(, "debounce_seconds": 1, "watch_dirs": [")" +
                                             (home_.path() / "Projects").string() + R"("]})");
    service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    ASSERT_TRUE(service_);
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    ASSERT_TRUE(client_.connect(port_));
    ASSERT_TRUE(client_.receive_type("initial"));
  }

  ojson search(const std::string& query) {
    client_.send_json({{"type", "search"}, {"query", query}});
    auto reply = client_.receive_type("search_results");
    return reply ? *reply : ojson::object();
  }

  TempHome home_;
  int port_ = 0;
  fs::path shop_;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
};

TEST_F(Search, FindsATaskByAWordOfItsDoneWhen) {
  // The index is built on a worker once the first scan ends; until then searches find nothing.
  ojson reply;
  EXPECT_TRUE(wait_until([&] {
    reply = search("RECEIPT");
    return reply["total"] == 1;
  })) << reply;
  EXPECT_EQ(reply["query"], "RECEIPT");
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["total"], 1) << reply;
  ASSERT_EQ(reply["results"].size(), 1u) << reply;
  const ojson& group = reply["results"][0];
  EXPECT_EQ(group["project_name"], "shop");
  ASSERT_EQ(group["tasks"].size(), 1u) << reply;
  const ojson& task = group["tasks"][0];
  EXPECT_EQ(task["title"], "Checkout");
  EXPECT_EQ(task["column"], "refined");
  EXPECT_EQ(task["matched"], ojson::array({"done_when"}));
  EXPECT_EQ(task["repository_path"], shop_.string());
  EXPECT_EQ(fs::path(task["path"].get<std::string>()), shop_ / ".in" / "refined" / "checkout.md");

  // Every word must match.
  reply = search("receipt drafts");
  EXPECT_EQ(reply["total"], 0) << reply;
  EXPECT_EQ(reply["results"], ojson::array());
}

TEST_F(Search, FindsATaskWrittenAfterStartOnceAScanHasSeenIt) {
  EXPECT_EQ(search("invoice")["total"], 0);
  home_.write("Projects/blog/.in/refined/invoice.md",
              "# Send invoices\n\n**Done when:** each buyer gets one\n");
  client_.send_json({{"type", "rescan"}});
  ASSERT_TRUE(client_.receive_type("update")) << service_->log();
  // The index is rebuilt on a worker after the scan; searches answer from the old one meanwhile.
  EXPECT_TRUE(wait_until([&] { return search("invoice")["total"] == 1; })) << service_->log();
}

}  // namespace
}  // namespace ostrel::test
