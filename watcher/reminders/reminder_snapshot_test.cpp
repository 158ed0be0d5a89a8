/*
 * Tests the reminders loader, the marker files, the pause migration and the task-name builder.
 * Each fixture test runs in a fresh temporary home folder, which is removed afterwards.
 */
#include "watcher/reminders/reminder_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class ReminderFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/reminder-files-XXXXXX";
    // mkdtemp fills in the X characters and creates the folder; the data folder is made so that
    // the snapshot files can be written.
    home_ = mkdtemp(tmpl);
    files_ = ReminderFiles::for_home(home_);
    fs::create_directories(files_.data_json.parent_path());
  }
  void TearDown() override { fs::remove_all(home_); }
  // Each call overwrites the whole file.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path home_;
  ReminderFiles files_;
};

TEST_F(ReminderFilesTest, SnapshotComesFromOneFile) {
  const std::string md = "# Reminders\n- Pay rent (Due: 1 May)\n- Call Bob\n-not a reminder\n";
  const std::string meta = R"({"recurring_titles": ["Pay rent"]})";
  struct Case {
    const char* what;
    std::optional<std::string> json;
    long long count;
    std::vector<std::string> titles;
  } cases[] = {
      {"the JSON file's count and entries, bad entries left out",
       R"({"count": 3, "incomplete_reminders": [{"title": "A", "is_recurring": false, "list": "Home"},
           7, {"title": "B", "is_recurring": true}]})",
       3,
       {"A", "B"}},
      {"no count: the entries counted", R"({"incomplete_reminders": [{"title": "A"}]})", 1, {"A"}},
      {"cut short: empty, never the older Markdown", R"({"count": 2, "incomplete_rem)", 0, {}},
      {"not an object", "[1, 2]", 0, {}},
      {"no JSON file: the Markdown list", std::nullopt, 2, {"Pay rent (Due: 1 May)", "Call Bob"}},
  };
  // Every case starts with the same Markdown pair and no JSON file. A case without JSON therefore
  // falls back to the Markdown list, and the cut-short case shows that the fallback is not used
  // when a broken JSON file exists.
  for (const Case& c : cases) {
    fs::remove(files_.data_json);
    write(files_.markdown, md);
    write(files_.metadata, meta);
    if (c.json) write(files_.data_json, *c.json);
    ReminderSnapshot snap = load_reminder_snapshot(files_);
    EXPECT_EQ(snap.count, c.count) << c.what;
    std::vector<std::string> titles;
    for (const auto& r : snap.reminders) titles.push_back(r.value("title", ""));
    EXPECT_EQ(titles, c.titles) << c.what;
  }
  // Further keys reach the dashboard unchanged; the recurring one is not importable.
  write(files_.data_json, *cases[0].json);
  ReminderSnapshot snap = load_reminder_snapshot(files_);
  EXPECT_EQ(snap.reminders[0]["list"], "Home");
  EXPECT_EQ(snap.importable(), 1);
  // From Markdown, a title with a due group matches its recurring title.
  fs::remove(files_.data_json);
  // "Pay rent (Due: 1 May)" matches the recurring "Pay rent"; "Call Bob" does not.
  snap = load_reminder_snapshot(files_);
  EXPECT_EQ(snap.reminders[0]["is_recurring"], true);
  EXPECT_EQ(snap.reminders[1]["is_recurring"], false);
  EXPECT_EQ(snap.importable(), 1);
  fs::remove(files_.markdown);
  // With neither file present, the snapshot is empty.
  EXPECT_EQ(load_reminder_snapshot(files_).count, 0);
}

TEST_F(ReminderFilesTest, MarkersCountByExistenceOnly) {
  const fs::path m = files_.pause_reminders;
  EXPECT_FALSE(marker_exists(m));
  EXPECT_EQ(remove_marker(m), std::nullopt);  // absent: no error
  EXPECT_EQ(create_marker(m), std::nullopt);
  write(m, "left by hand");
  // The existing marker keeps its text; only its time changes.
  EXPECT_EQ(create_marker(m), std::nullopt);  // kept, content untouched
  std::ifstream in(m);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "left by hand");
  EXPECT_EQ(remove_marker(m), std::nullopt);
  EXPECT_FALSE(marker_exists(m));
  // A folder with content stands where the marker file was.
  fs::create_directories(m / "inside");
  EXPECT_NE(remove_marker(m), std::nullopt);  // a folder in the way is reported
}

TEST_F(ReminderFilesTest, OldPauseMarkerIsMigratedOnce) {
  EXPECT_FALSE(migrate_pause_file(files_));
  write(files_.old_pause, "");
  EXPECT_TRUE(migrate_pause_file(files_));
  EXPECT_TRUE(marker_exists(files_.pause_reminders));
  EXPECT_TRUE(marker_exists(files_.pause_inbox_routing));
  EXPECT_FALSE(marker_exists(files_.old_pause));
  // The old marker is gone, so a second run does nothing and returns false.
  EXPECT_FALSE(migrate_pause_file(files_));
}

TEST(ReminderTaskName, KeepsLettersDigitsAndSeparators) {
  const std::pair<std::string, std::string> cases[] = {
      {"Call: Bob/Alice?", "Call BobAlice"},    {"?!.", "reminder"},
      {"../../etc/passwd", "etcpasswd"},        {"  Café über_alles-2  ", "Café über_alles-2"},
      {"Tab\there\nnewline", "Tabherenewline"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(reminder_task_name(title), name) << title;
  // 240 ASCII letters are cut once the next one would pass 200 bytes.
  const std::string long_name = reminder_task_name(std::string(120, 'a') + std::string(120, 'b'));
  EXPECT_LE(long_name.size(), 200u);
  // The two-byte "é" is kept whole, and 48 y fill the rest up to 200 bytes.
  EXPECT_EQ(reminder_task_name(std::string(150, 'x') + "é" + std::string(100, 'y')).size(),
            150u + 2 + 48);  // never cut inside a character
}

}  // namespace
}  // namespace ostrel
