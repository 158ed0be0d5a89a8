/*
 * Tests router settings loading and saving, last-sync log parsing, the memory stats object and
 * feedback notes. The file tests use the Scratch fixture, which gives each test an empty folder
 * under the system temporary directory and removes it afterwards. write creates parent folders
 * first. read returns the whole file, or an empty string when the file is missing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "watcher/settings/feedback.h"
#include "watcher/settings/memory_stats.h"
#include "watcher/settings/router_settings.h"
#include "watcher/settings/service_control.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrently running test binaries apart; tests within one process
    // reuse the name one after another.
    dir_ = fs::temp_directory_path() / ("settings-test-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run that did not reach TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }
  std::string read(const fs::path& rel) {
    std::ifstream in(dir_ / rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

using RouterSettings = Scratch;

TEST_F(RouterSettings, SavingWritesTheDefaultsAndKeepsUnknownKeys) {
  // With no file, loading gives exactly the defaults.
  EXPECT_EQ(load_router_settings(dir_), default_router_settings(dir_));
  // Save returns nullopt on success, hence ASSERT_FALSE.
  ASSERT_FALSE(save_router_settings(dir_, {{"refresh_interval", 60}}));
  ojson saved = ojson::parse(read(".ostrel-config.json"));
  ojson expected = default_router_settings(dir_);
  expected["refresh_interval"] = 60;
  EXPECT_EQ(saved, expected);

  // The file holds a nested import_rules object, an unknown key and a filename. The checks show
  // the nested object replaces the default whole, and the unknown key survives a later save.
  write(".ostrel-config.json",
        R"({"import_rules": {"priority": false}, "ollama": {"model": "x"}, "filename": "r.md"})");
  ojson loaded = load_router_settings(dir_);
  EXPECT_EQ(loaded["import_rules"], ojson({{"priority", false}}));
  ASSERT_FALSE(save_router_settings(dir_, {{"filename", "notes.md"}}));
  saved = ojson::parse(read(".ostrel-config.json"));
  EXPECT_EQ(saved["ollama"], ojson({{"model", "x"}}));
  EXPECT_EQ(saved["filename"], "notes.md");
  EXPECT_EQ(saved["import_rules"], ojson({{"priority", false}}));
}

TEST_F(RouterSettings, AFileThatIsNotAnObjectIsNeverReplaced) {
  // A malformed file and a JSON array both load as defaults. Saving over them returns an error and
  // leaves the bytes unchanged.
  for (const char* text : {"{broken", "[1, 2]"}) {
    SCOPED_TRACE(text);
    write(".ostrel-config.json", text);
    EXPECT_EQ(load_router_settings(dir_), default_router_settings(dir_));
    EXPECT_TRUE(save_router_settings(dir_, {{"refresh_interval", 60}}));
    EXPECT_EQ(read(".ostrel-config.json"), text);
  }
  write(".ostrel-config.json", "{}");
  // A non-object overlay is refused even when the file itself is fine.
  EXPECT_TRUE(save_router_settings(dir_, ojson::array()));
}

using RouterLog = Scratch;

TEST_F(RouterLog, LastSyncIsTheNewestSyncLineOfTheLastFifty) {
  const std::string sync = "2026-01-02 03:04:05,678 - INFO - Sync complete\n";
  std::string filler;
  // Fifty non-sync lines, so a sync line placed before all of them is the 51st from the end.
  for (int i = 0; i < 50; ++i) filler += "2026-01-02 04:00:00,000 - INFO - Routed a note\n";
  struct Case {
    const char* name;
    std::string log;
    std::optional<std::string> expected;
  } cases[] = {
      {"last line", "2026-01-01 00:00:00,000 - INFO - Sync complete\n" + sync,
       "2026-01-02 03:04:05,678"},
      {"older than fifty lines", sync + filler, std::nullopt},
      {"within fifty lines", sync + filler.substr(filler.find('\n') + 1),
       "2026-01-02 03:04:05,678"},
      {"no sync line", filler, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("ostrel.log", c.log);
    EXPECT_EQ(last_sync_from_log(dir_ / "ostrel.log"), c.expected);
  }
  EXPECT_EQ(last_sync_from_log(dir_ / "missing.log"), std::nullopt);
}

TEST(MemoryStats, LevelsOneDecimalAndOnlyAppsInUse) {
  MemorySample s;
  // Values are in KiB. The first is 1200 MiB, so amber. The zero entry is dropped. The third is
  // 2049.04 MiB, shown as 2049.0 and red because the unrounded value is above 2048.
  s.apps = {{"Ostrel", (700.0 + 500.0) * 1024}, {"Ostrel 2", 0}, {"Cursor", 2049.04 * 1024}};
  s.system_free_pct = 17.25;
  ojson stats = memory_stats_object(s);
  EXPECT_EQ(stats["processes"], ojson::parse(R"([{"name": "Ostrel", "mb": 1200.0, "level": "amber"},
                             {"name": "Cursor", "mb": 2049.0, "level": "red"}])"));
  EXPECT_DOUBLE_EQ(stats["system_free_pct"].get<double>(), 17.3);
  // 1024 × 1024 KiB is exactly 1024 MiB, not above the amber threshold, so green.
  s.apps = {{"Ostrel", 1024 * 1024}};
  s.system_free_pct.reset();
  stats = memory_stats_object(s);
  EXPECT_EQ(stats["processes"][0]["level"], "green");
  EXPECT_TRUE(stats["system_free_pct"].is_null());
}

using Feedback = Scratch;

TEST_F(Feedback, NoteNameAndLines) {
  // The content is trimmed. The file name joins the timestamp's date with a lowercase slug of the
  // words. A line break in the URL becomes a space, so the value stays on its own header line.
  ojson request = {{"content", "  The save button hides!\nIt should not.  "},
                   {"timestamp", "2026-03-04T05:06:07.123Z"},
                   {"url", "http://localhost:8765/settings\n**Injected:** yes"},
                   {"user_agent", "Test/1.0"}};
  auto note = feedback_note(request);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->file_name, "2026-03-04-the-save-button-hides-it-should-not.md");
  EXPECT_EQ(note->content,
            "# The save button hides! It should not.\n"
            "**Date:** 2026-03-04T05:06:07.123Z\n"
            "**URL:** http://localhost:8765/settings **Injected:** yes\n"
            "**Browser:** Test/1.0\n\n"
            "The save button hides!\nIt should not.\n");
}

TEST_F(Feedback, NothingToWriteAndNeverReplaced) {
  // Content made only of whitespace, and a timestamp that is not in the expected form, both give
  // no note.
  const ojson refused[] = {
      {{"content", " \n\t "}},
      {{"content", "fine"}, {"timestamp", "yesterday"}},
  };
  for (const auto& r : refused) EXPECT_FALSE(feedback_note(r)) << r.dump();
  // Content with no usable words falls back to the slug "feedback".
  auto note = feedback_note({{"content", "???"}, {"timestamp", "2026-03-04T05:06:07Z"}});
  ASSERT_TRUE(note);
  EXPECT_EQ(note->file_name, "2026-03-04-feedback.md");
  auto first = save_feedback(dir_, *note);
  // A second save of the same note gets a "-2" suffix instead of replacing the first file.
  auto second = save_feedback(dir_, *note);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "2026-03-04-feedback.md");
  EXPECT_EQ(second->filename(), "2026-03-04-feedback-2.md");
  // A 70 KiB body must come out under 65 KiB, so long content is cut.
  std::string long_text(70 * 1024, 'x');
  note = feedback_note({{"content", long_text}});
  ASSERT_TRUE(note);
  EXPECT_LT(note->content.size(), 65 * 1024u);
}

}  // namespace
}  // namespace ostrel
