// Black-box tests of the router's reminders syncer and mover: the real ostrel-service in a
// temporary home with a folder of to-dos (one folder per list, one .ics file per to-do), observed
// through the snapshot files, the primary inbox and the to-do files.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/blackbox.h"

namespace {

namespace fs = std::filesystem;
using ostrel::ojson;
using ostrel::test::RunningProgram;
using ostrel::test::TempHome;
using ostrel::test::read_file;
using ostrel::test::write_file;
using ostrel::test::wait_until;
using namespace std::chrono_literals;

// Each test gets a fresh temporary home; SetUp only writes configuration, and each test lays down
// its to-dos and calls start() itself, so to-dos written before start are seen by the first scan.
class RemindersRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The primary inbox, created up front so inbox_headings can list it even before the service
    // has written anything there.
    inbox_ = home() / "Dropbox" / ".in";
    fs::create_directories(inbox_);
    fs::create_directories(home() / "projects" / "acme");
    // One filter rule: a title containing "acme" goes to target acme, whose project path is
    // projects/acme; the tests expect such tasks in projects/acme/.in instead of the primary
    // inbox.
    write_file(home() / ".claude" / "inbox-filters.yaml",
               "filters:\n  - target: acme\n    patterns: [acme]\nproject_paths:\n  acme: " +
                   (home() / "projects" / "acme").string() + "\n");
    write_file(home() / ".ostrel-config.json", ojson{{"reminders_folder", todos().string()},
                                                     {"llm_routing", {{"enabled", false}}},
                                                     {"embedding_routing", {{"enabled", false}}}}
                                                   .dump());
  }

  fs::path home() const { return home_.path(); }
  fs::path todos() const { return home() / "todos"; }
  // The JSON snapshot written by the syncer; snapshot_titles and the tests read it.
  fs::path data_file() const { return home() / "Dropbox/Apps/Ostrel/reminders-data.json"; }
  // Writing this file asks the mover to run; the tests treat its disappearance as the end of that
  // move.
  fs::path trigger() const { return home() / ".ostrel-trigger"; }

  // Builds a minimal calendar with one VTODO. `extra` is pasted verbatim just before END:VTODO, so
  // each of its lines must end in CRLF, as in "STATUS:COMPLETED\r\n".
  void todo(const std::string& list, const std::string& uid, const std::string& title,
            const std::string& extra = "") {
    // Written under a hidden name and renamed into place, as sync tools do.
    const fs::path tmp = todos() / list / ("." + uid + ".tmp");
    write_file(tmp,
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
                   "\r\nSUMMARY:" + title + "\r\n" + extra + "END:VTODO\r\nEND:VCALENDAR\r\n");
    // The rename puts the finished file in place in one step, so the service never reads a partial
    // .ics under its final name.
    fs::rename(tmp, todos() / list / (uid + ".ics"));
  }
  bool completed(const std::string& list, const std::string& uid) {
    // A plain substring search, so a STATUS:COMPLETED line anywhere in the file counts.
    return read_file(todos() / list / (uid + ".ics")).find("STATUS:COMPLETED") != std::string::npos;
  }

  void start() {
    // XDG_STATE_HOME is pointed inside this test's home, so whatever the service keeps there is
    // shared by restarts within the test and by no other test.
    service_ = RunningProgram::start(
        {fs::path(OSTREL_SERVICE_EXE), home(), {{"XDG_STATE_HOME", (home() / ".state").string()}}});
    // Throwing here fails the test that called start().
    if (!service_) throw std::runtime_error("could not start " OSTREL_SERVICE_EXE);
  }

  std::vector<std::string> snapshot_titles() {
    std::vector<std::string> out;
    // Parsed with exceptions off: a file that does not parse gives an empty list instead of
    // throwing while wait_until polls.
    auto doc = ojson::parse(read_file(data_file()), nullptr, false);
    if (doc.is_discarded()) return out;
    for (const auto& r : doc["incomplete_reminders"]) out.push_back(r.value("title", ""));
    return out;
  }

  // Task files in the primary inbox, by their first line.
  std::map<std::string, int> inbox_headings() {
    std::map<std::string, int> out;
    for (const auto& e : fs::directory_iterator(inbox_)) {
      std::string text = read_file(e.path());
      // The key is the text up to the first newline; with no newline, find gives npos and substr
      // takes the whole text. Duplicate headings are counted, not merged.
      ++out[text.substr(0, text.find('\n'))];
    }
    return out;
  }

  // Used in failure messages; empty before start().
  std::string log() const { return service_ ? service_->log() : std::string(); }

  TempHome home_;
  fs::path inbox_;
  std::unique_ptr<RunningProgram> service_;
};

TEST_F(RemindersRouter, SnapshotFollowsTheFolder) {
  // The displayname file is not an .ics file, so it adds no to-do.
  write_file(todos() / "work" / "displayname", "Work\n");
  todo("work", "w1", "Send invoice");
  todo("work", "w2", "Water plants", "RRULE:FREQ=WEEKLY\r\n");
  todo("home", "h1", "Old plan", "STATUS:COMPLETED\r\n");
  start();
  // Two titles means the completed h1 is left out of the snapshot.
  ASSERT_TRUE(wait_until([&] { return snapshot_titles().size() == 2; })) << log();
  auto doc = ojson::parse(read_file(data_file()));
  EXPECT_EQ(doc, ojson::parse(R"({"count": 2, "incomplete_reminders": [
      {"title": "Send invoice", "is_recurring": false},
      {"title": "Water plants", "is_recurring": true}]})"));
  EXPECT_EQ(read_file(home() / "Dropbox/Apps/Ostrel/reminders.md"),
            "# Reminders\n\n- Send invoice\n- Water plants\n");
  EXPECT_EQ(ojson::parse(read_file(home() / "Dropbox/Apps/Ostrel/reminders-metadata.json")),
            ojson::parse(R"({"recurring_titles": ["Water plants"]})"));

  todo("home", "h2", "Call the bank");
  // A to-do added while the service runs must reach the snapshot within ten seconds, and it is
  // expected at the front of the list.
  EXPECT_TRUE(wait_until([&] { return snapshot_titles().size() == 3; }, 10s)) << log();
  EXPECT_EQ(snapshot_titles()[0], "Call the bank");
}

TEST_F(RemindersRouter, TriggerMovesEveryOpenReminderIntoTheInboxOnce) {
  todo("home", "h1", "Call the bank");
  todo("home", "h2", "Pay rent", "DUE:20250101T120000Z\r\n");
  todo("work", "w1", "Fix the acme login");
  todo("work", "w2", "Water plants", "RRULE:FREQ=WEEKLY\r\n");
  todo("work", "w3", "Done already", "STATUS:COMPLETED\r\n");
  start();
  ASSERT_TRUE(wait_until([&] { return snapshot_titles().size() == 4; })) << log();

  write_file(trigger(), "");
  // The trigger is gone once the mover has finished.
  ASSERT_TRUE(wait_until([&] { return !fs::exists(trigger()); })) << log();
  for (auto [list, uid] : {std::pair{"home", "h1"}, {"home", "h2"}, {"work", "w1"}}) {
    EXPECT_TRUE(completed(list, uid)) << uid;
  }
  EXPECT_FALSE(completed("work", "w2"));  // a repeating to-do stays open
  // File names are the title in lower case with hyphens; the UTC DUE value is written out as a due
  // line.
  EXPECT_EQ(read_file(inbox_ / "pay-rent.md"), "# Pay rent\n\nDue: 2025-01-01 12:00:00 +0000\n");
  EXPECT_EQ(read_file(inbox_ / "call-the-bank.md"), "# Call the bank\n");
  // The router files what its rules place.
  EXPECT_TRUE(wait_until([&] {
    return fs::exists(home() / "projects/acme/.in/fix-the-acme-login.md");
  })) << log();
  EXPECT_TRUE(wait_until([&] {
    return snapshot_titles() == std::vector<std::string>{"Water plants"};
  })) << log();

  // Asked again with nothing open: nothing more.
  write_file(trigger(), "");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(trigger()); })) << log();
  // Only the two titles no rule places stay in the primary inbox, each once, so the second trigger
  // wrote no duplicates.
  EXPECT_EQ(inbox_headings(),
            (std::map<std::string, int>{{"# Call the bank", 1}, {"# Pay rent", 1}}));

  // With "project-matching only" on, only what the rules place is taken.
  write_file(home() / ".varnholt-config.json",
             R"({"reminders_connector": {"project_matching_only": true}})");
  todo("home", "h3", "Ask acme for the key");
  todo("home", "h4", "Unrelated errand");
  // Three open now: the repeating Water plants plus h3 and h4.
  ASSERT_TRUE(wait_until([&] { return snapshot_titles().size() == 3; })) << log();
  write_file(trigger(), "");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(trigger()); })) << log();
  EXPECT_TRUE(completed("home", "h3"));
  EXPECT_FALSE(completed("home", "h4"));
  EXPECT_TRUE(wait_until([&] {
    return fs::exists(home() / "projects/acme/.in/ask-acme-for-the-key.md");
  })) << log();
}

TEST_F(RemindersRouter, KilledMidMoveLosesNothingAndDoublesNothing) {
  // With routing paused nothing leaves the primary inbox, so all fifty files can be counted there.
  write_file(home() / ".ostrel-pause-inbox-routing", "");  // the task files stay to be counted
  const int n = 50;
  for (int i = 0; i < n; ++i) {
    // Pairs of equal titles: their files differ only by name.
    todo(i % 2 ? "odd" : "even", "r" + std::to_string(i), "Task " + std::to_string(i / 2));
  }
  start();
  ASSERT_TRUE(wait_until([&] { return snapshot_titles().size() == n; })) << log();
  write_file(trigger(), "");

  // Killed as soon as the move has begun, and again on the next start while it finishes.
  int kills = 0;
  // First killed once one file has appeared, then after the restart once 25 have; each wait also
  // ends at the deadline or when the trigger is gone.
  for (int files_seen : {1, n / 2}) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && fs::exists(trigger()) &&
           std::distance(fs::directory_iterator(inbox_), fs::directory_iterator()) < files_seen) {
    }
    // The move finished before the kill, so there is nothing left to interrupt.
    if (!fs::exists(trigger())) break;
    service_->signal(SIGKILL);
    // Waiting for the exit keeps two services from running at once.
    service_->wait_exit();
    ++kills;
    start();
  }
  EXPECT_GE(kills, 1);
  ASSERT_TRUE(wait_until([&] { return !fs::exists(trigger()); }, 30s)) << log();
  // log_count reads the log of the run started last, which must finish the interrupted move
  // exactly once.
  EXPECT_EQ(service_->log_count("Finishing an interrupted reminder move"), 1u) << log();

  std::map<std::string, int> headings = inbox_headings();
  int files = 0;
  for (const auto& [heading, count] : headings) {
    // Two files per title and 25 titles account for all 50 to-dos, with none lost or written
    // twice.
    EXPECT_EQ(count, 2) << heading;  // each title twice: one file per reminder
    files += count;
  }
  EXPECT_EQ(files, n);
  EXPECT_EQ(headings.size(), static_cast<size_t>(n / 2));
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(completed(i % 2 ? "odd" : "even", "r" + std::to_string(i))) << i;
  }
}

}  // namespace
