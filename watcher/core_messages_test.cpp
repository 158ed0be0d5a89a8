/*
 * Checks that handlers taking a project accept a repository below a watch root written as "~/W"
 * before any scan has registered it, and refuse it once the root no longer covers it. Each test
 * gets a fresh temporary home holding one repository with one refined inbox task. A recording
 * double stands in for the platform's tag writer.
 */
#include "watcher/core_messages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "watcher/fake_service_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Records each write as a path and its tags, reports success on every set, and returns no tags on
// get.
class RecordingTags : public FinderTags {
 public:
  std::vector<std::string> get(const fs::path&) override { return {}; }
  bool set(const fs::path& path, const std::vector<std::string>& tags) override {
    written.emplace_back(path, tags);
    return true;
  }
  std::vector<std::pair<fs::path, std::vector<std::string>>> written;
};

class CoreMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/core-messages-XXXXXX";
    // mkdtemp fills in the XXXXXX. canonical resolves links in the temporary path, so the paths
    // built from home_ are in resolved form.
    home_ = fs::canonical(mkdtemp(tmpl));
    service_.home = home_;
    repo_ = home_ / "W" / "Acme" / "Repos" / "acme";
    fs::create_directories(repo_ / ".in" / "refined");
    std::ofstream(repo_ / "CLAUDE.md") << "# acme\n";
    // This task sits in the refined folder; the flat mode moves it up to .in.
    std::ofstream(repo_ / ".in" / "refined" / "t.md") << "# T\n**Readiness:** refined\n";
    auto tags = std::make_unique<RecordingTags>();
    // The raw pointer is kept for reading the records, while platform_ owns the object.
    tags_ = tags.get();
    platform_.tags = std::move(tags);
  }
  void TearDown() override { fs::remove_all(home_); }

  ojson run(Handler handler, const ojson& request) {
    RequestContext ctx(service_, platform_, "127.0.0.1:50000");
    HandlerResult result = handler(request, ctx);
    // Gives an empty JSON value when the handler returned no reply.
    return result.reply ? *result.reply : ojson();
  }

  fs::path home_, repo_;
  // The project is below the watch root but not scanned yet.
  FakeService service_{{{"watch_dirs", {"~/W"}}}, fs::path()};
  Platform platform_;
  RecordingTags* tags_ = nullptr;
};

TEST_F(CoreMessagesTest, AWatchRootWrittenWithATildeCountsForNewProjects) {
  const ojson project = {{"project_path", repo_.string()}};
  EXPECT_EQ(run(handle_detect_project_colours, project)["success"], true);

  ojson tagged = run(handle_set_project_tags, {{"project_path", repo_.string()}, {"tags", {"a"}}});
  EXPECT_EQ(tagged["success"], true) << tagged.dump();
  ASSERT_EQ(tags_->written.size(), 1u);
  EXPECT_EQ(tags_->written[0].first, repo_);

  ojson moved = run(handle_reorganise_inbox, {{"project_path", repo_.string()}, {"mode", "flat"}});
  // Flat mode moves the single refined task, so moved is 1.
  EXPECT_EQ(moved["moved"], 1) << moved.dump();
  EXPECT_TRUE(fs::exists(repo_ / ".in" / "t.md"));

  // Outside every watch root.
  service_.stored = {{"watch_dirs", {"~/Elsewhere"}}};
  EXPECT_EQ(run(handle_detect_project_colours, project)["success"], false);
}

}  // namespace
}  // namespace ostrel
