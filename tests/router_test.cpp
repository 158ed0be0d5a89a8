// Black-box tests of ostrel-service: the real program in a temporary home, driven by files and
// signals, observed through its log and the folders it moves notes into.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace {

namespace fs = std::filesystem;
using ostrel::test::RunningProgram;
using ostrel::test::TempHome;
using ostrel::test::wait_until;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class RouterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inbox_ = home() / "Dropbox" / ".in";
    fs::create_directories(inbox_);
    fs::create_directories(projects() / "acme");
    fs::create_directories(projects() / "beta");
    write_filters("acme");
  }

  fs::path home() const { return home_.path(); }
  fs::path projects() const { return home() / "projects"; }

  // Rules: notes naming `acme_words` go to acme; front matter `project` names the project.
  void write_filters(const std::string& acme_words) {
    write_file(home() / ".claude" / "inbox-filters.yaml",
               "filters:\n"
               "  - match: frontmatter\n    field: project\n    target: _from_field\n"
               "  - target: acme\n    patterns: [" + acme_words + "]\n"
               "  - target: ghost\n    patterns: [ghost]\n"
               "project_paths:\n"
               "  acme: " + (projects() / "acme").string() + "\n"
               "  beta: " + (projects() / "beta").string() + "\n");
  }

  void start() {
    service_ = RunningProgram::start(fs::path(OSTREL_SERVICE_EXE), home_);
    // Nothing below can go on without it; gtest reports the exception as the failure.
    if (!service_) throw std::runtime_error("could not start " OSTREL_SERVICE_EXE);
  }

  // Starts the service and waits until its first pass has run.
  void start_and_settle() {
    write_file(inbox_ / "seed-acme.md", "seed");
    start();
    ASSERT_TRUE(wait_until([&] { return fs::exists(acme_in() / "seed-acme.md"); })) << log();
  }

  // Sends SIGINT and waits for the orderly end.
  void stop() {
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait_exit(), 0) << log();
    EXPECT_EQ(log_count("Service stopped by user"), 1) << log();
  }

  void signal(int sig) { service_->signal(sig); }
  std::string log() const { return service_ ? service_->log() : std::string(); }
  int log_count(const std::string& text) const {
    return static_cast<int>(service_->log_count(text));
  }
  bool wait_log(const std::string& text, int count = 1) {
    return wait_until([&] { return log_count(text) >= count; });
  }

  // Sends SIGUSR1 and returns once the pass it asked for has finished: the loop logs the next
  // signal only after the previous pass returned.
  void route_now_and_wait() {
    int seen = log_count("Received sync signal (SIGUSR1)");
    signal(SIGUSR1);
    ASSERT_TRUE(wait_log("Received sync signal (SIGUSR1)", seen + 1)) << log();
    signal(SIGUSR1);
    ASSERT_TRUE(wait_log("Received sync signal (SIGUSR1)", seen + 2)) << log();
  }

  fs::path acme_in() const { return projects() / "acme" / ".in"; }
  fs::path beta_in() const { return projects() / "beta" / ".in"; }

  TempHome home_;
  fs::path inbox_;
  std::unique_ptr<RunningProgram> service_;
};

TEST_F(RouterServiceTest, DroppedNotesAreRoutedByNameContentAndFrontMatter) {
  start_and_settle();
  write_file(inbox_ / "call-ACME.md", "by name");
  write_file(inbox_ / "meeting.md", "Agenda: pricing for Acme");
  write_file(inbox_ / "plan.md", "---\nproject: beta\n---\n# Plan\n");
  // A front matter value only names an entry; it never becomes a path.
  write_file(inbox_ / "escape.md", "---\nproject: ../../outside\n---\n");
  write_file(inbox_ / "haunted-ghost.md", "a target without a project path");
  write_file(inbox_ / "unrelated.md", "nothing to match");

  ASSERT_TRUE(wait_until([&] {
    return fs::exists(acme_in() / "call-ACME.md") && fs::exists(acme_in() / "meeting.md") &&
           fs::exists(beta_in() / "plan.md");
  })) << log();
  EXPECT_EQ(read_file(acme_in() / "meeting.md"), "Agenda: pricing for Acme");
  EXPECT_TRUE(wait_log("No project path found for target 'ghost'")) << log();
  EXPECT_TRUE(wait_log("No project path found for target '../../outside'")) << log();
  for (const char* stays : {"escape.md", "haunted-ghost.md", "unrelated.md"}) {
    EXPECT_TRUE(fs::exists(inbox_ / stays)) << stays;
  }
  EXPECT_FALSE(fs::exists(home() / "outside"));
  EXPECT_TRUE(wait_log("Routed 'call-ACME.md' to " + (acme_in() / "call-ACME.md").string()));
  stop();
}

TEST_F(RouterServiceTest, BurstOfTenFilesGivesOnePass) {
  start_and_settle();
  for (int i = 0; i < 10; ++i) write_file(inbox_ / ("acme-" + std::to_string(i) + ".md"), "x");
  ASSERT_TRUE(wait_log("Inbox routing: 10 files moved")) << log();
  std::string all = log();
  std::regex moved("Inbox routing: (\\d+) files moved");
  std::vector<std::string> counts;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), moved); it != std::sregex_iterator();
       ++it) {
    counts.push_back((*it)[1]);
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"1", "10"})) << all;  // the seed, then the burst
  stop();
}

TEST_F(RouterServiceTest, NameClashKeepsTheOldFile) {
  write_file(acme_in() / "acme.md", "old");
  start_and_settle();
  write_file(inbox_ / "acme.md", "new");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(inbox_ / "acme.md"); })) << log();
  EXPECT_EQ(read_file(acme_in() / "acme.md"), "old");
  std::regex stamped("acme-\\d{6}\\.md");
  int found = 0;
  for (const auto& e : fs::directory_iterator(acme_in())) {
    if (std::regex_match(e.path().filename().string(), stamped)) {
      EXPECT_EQ(read_file(e.path()), "new");
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
  stop();
}

TEST_F(RouterServiceTest, PauseMarkerHoldsEveryPass) {
  fs::path marker = home() / ".ostrel-pause-inbox-routing";
  write_file(marker, "");
  start();
  ASSERT_TRUE(wait_log("Watching inbox directory for changes")) << log();
  write_file(inbox_ / "acme.md", "waiting");
  ASSERT_TRUE(wait_log("Inbox change detected, routing files")) << log();
  route_now_and_wait();
  EXPECT_TRUE(fs::exists(inbox_ / "acme.md"));

  fs::remove(marker);
  signal(SIGUSR1);
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_in() / "acme.md"); })) << log();
  stop();
}

TEST_F(RouterServiceTest, ReloadAfterBrokenEditUsesTheFixedRules) {
  start_and_settle();
  write_file(home() / ".claude" / "inbox-filters.yaml", "filters: [unclosed\n");
  signal(SIGHUP);
  ASSERT_TRUE(wait_log("Error loading filters: ")) << log();
  ASSERT_TRUE(wait_log("Reloaded inbox routing filters")) << log();
  write_file(inbox_ / "acme-note.md", "x");
  write_file(inbox_ / "zeta-note.md", "x");
  route_now_and_wait();
  EXPECT_TRUE(fs::exists(inbox_ / "acme-note.md")) << "no rules while the file is broken";

  write_filters("acme, zeta");
  signal(SIGHUP);
  ASSERT_TRUE(wait_log("Reloaded inbox routing filters", 2)) << log();
  signal(SIGUSR1);
  EXPECT_TRUE(wait_until([&] {
    return fs::exists(acme_in() / "acme-note.md") && fs::exists(acme_in() / "zeta-note.md");
  })) << log();
  stop();
}

TEST_F(RouterServiceTest, InboxCreatedAfterStartIsRoutedOnRequest) {
  fs::remove_all(inbox_);
  start();
  ASSERT_TRUE(wait_log("Inbox directory does not exist: " + inbox_.string())) << log();
  write_file(inbox_ / "acme.md", "late");
  signal(SIGUSR1);
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_in() / "acme.md"); })) << log();
  EXPECT_EQ(log_count("Watching inbox directory for changes"), 0);
  stop();
}

TEST_F(RouterServiceTest, DisabledRoutingMovesNothingButStillWatches) {
  write_file(home() / ".ostrel-config.json", R"({"inbox_routing": {"enabled": false}})");
  write_file(inbox_ / "acme.md", "stay");
  start();
  ASSERT_TRUE(wait_log("Inbox routing disabled")) << log();
  ASSERT_TRUE(wait_log("Watching inbox directory for changes: " + inbox_.string())) << log();
  route_now_and_wait();
  EXPECT_TRUE(fs::exists(inbox_ / "acme.md"));
  EXPECT_EQ(log_count("Loaded configuration from " + (home() / ".ostrel-config.json").string()), 1);
  stop();
}

TEST_F(RouterServiceTest, BadInputDoesNotStopTheService) {
  write_file(home() / ".ostrel-config.json", "{not json");
  ASSERT_EQ(mkfifo((inbox_ / "acme-pipe.md").c_str(), 0600), 0);
  fs::create_directory(inbox_ / "acme-folder.md");
  write_file(inbox_ / "acme-bytes.md", "\xff\xfe\x00 not text");
  start();
  ASSERT_TRUE(wait_log("Error loading config: ")) << log();
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_in() / "acme-bytes.md"); })) << log();
  EXPECT_TRUE(fs::exists(fs::symlink_status(inbox_ / "acme-pipe.md")));
  EXPECT_TRUE(fs::is_directory(inbox_ / "acme-folder.md"));

  // SIGTERM keeps its default: the process ends at once.
  signal(SIGTERM);
  EXPECT_EQ(service_->wait_exit(), -SIGTERM);
}

}  // namespace
