/*
 * Checks the prompts module's timeline helpers by their results alone. It covers how a task file's
 * path gives its readiness folder and display name, and how git's quoted paths are unquoted. It
 * also covers how one git log dump becomes move, creation and deletion events, and how the
 * timeline cache expires entries and stays bounded. Each test compares exact outputs, so a renamed
 * field or a changed order fails here.
 */
#include "watcher/prompts/timeline.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(TimelinePaths, ReadinessAndTaskName) {
  EXPECT_EQ(readiness_from_path(".in/refined/fix-login.md"), "refined");
  EXPECT_EQ(readiness_from_path(".in\\built\\a.md"), "built");
  EXPECT_EQ(readiness_from_path(".in/now/x.md"), "unrefined");
  EXPECT_EQ(readiness_from_path(".in/refined"), "unrefined");  // too short to be in the folder
  EXPECT_EQ(readiness_from_path(".in/a.md"), "unrefined");
  // Dashes and underscores become spaces, the dots inside the stem stay, and only the .md suffix
  // is dropped.
  EXPECT_EQ(task_name_from_path(".in/refined/fix-login_page.v2.md"), "fix login page.v2");
  // Git's quoted form: the surrounding quotes go, and octal byte escapes, escaped quotes and \t
  // turn back into their characters.
  EXPECT_EQ(unquote_git_path("\".in/caf\\303\\251 \\\"x\\\"\\tb.md\""), ".in/café \"x\"\tb.md");
  EXPECT_EQ(unquote_git_path(".in/plain.md"), ".in/plain.md");
}

// The subject may hold "|"; quoted paths are unquoted; renames, paired add/delete and lone ones.
TEST(TimelineParse, TurnsCommitsIntoEvents) {
  // Each commit is a COMMIT|hash|timestamp|subject header followed by name-status lines; the
  // subject keeps everything after the third bar, so "Move | refine" survives whole.
  const std::string log =
      "COMMIT|aaa|2026-01-02T10:00:00+01:00|Move | refine\n"
      "\n"
      "R100\t.in/fix-login.md\t.in/refined/fix-login.md\n"
      "D\t.in/later/a.md\n"
      "A\t.in/built/a.md\n"
      "D\t.in/b.md\n"
      "A\t.in/b.md\n"
      "M\t.in/c.md\n"
      "A\t\".in/caf\\303\\251.md\"\n"
      "COMMIT|bbb|2026-01-01T09:00:00+01:00|Drop\n"
      "D\t.in/closed/old.md\n";
  ojson events = parse_git_log(log, "acme", "/p/acme");
  // Nine change lines give six events: the rename, the later-to-built pair, b.md as a creation
  // plus a deletion, the quoted addition, and the second commit's deletion; the M line gives none.
  ASSERT_EQ(events.size(), 6u) << events.dump(1);
  // The full dump pins member order; the id is hash:new path and the item name comes from the
  // destination file.
  EXPECT_EQ(events[0].dump(),
            R"({"id":"aaa:.in/refined/fix-login.md","timestamp":"2026-01-02T10:00:00+01:00",)"
            R"("project_name":"acme","project_path":"/p/acme","item_name":"fix login",)"
            R"("event_type":"moved","from_state":"unrefined","to_state":"refined",)"
            R"("commit_message":"Move | refine"})");
  EXPECT_EQ(events[1]["id"], "aaa:.in/built/a.md");
  EXPECT_EQ(events[1]["event_type"], "moved");
  // The deleted file's folder gives from_state and the added file's folder gives to_state.
  EXPECT_EQ(events[1]["from_state"], "later");
  EXPECT_EQ(events[1]["to_state"], "built");
  // Same readiness: not a move but a creation and a deletion.
  EXPECT_EQ(events[2]["event_type"], "created");
  EXPECT_EQ(events[2]["item_name"], "b");
  EXPECT_FALSE(events[2].contains("from_state"));
  EXPECT_EQ(events[3]["event_type"], "created");
  EXPECT_EQ(events[3]["item_name"], "café");
  // Within one commit the deletion comes after both creations, as indices 2 to 4 show.
  EXPECT_EQ(events[4]["event_type"], "deleted");
  EXPECT_EQ(events[4]["from_state"], "unrefined");
  EXPECT_FALSE(events[4].contains("to_state"));
  EXPECT_EQ(events[5]["id"], "bbb:.in/closed/old.md");
  EXPECT_EQ(events[5]["from_state"], "closed");
}

TEST(TimelineCacheTest, FreshForAMinuteAndBounded) {
  TimelineCache cache;
  const auto t0 = TimelineCache::Clock::now();
  // Keyed by the starting point (empty here) and the limit; the time is passed in, so expiry is
  // checked without sleeping.
  cache.put("", 100, ojson{{"has_more", true}}, t0);
  EXPECT_EQ((*cache.get("", 100, t0 + std::chrono::seconds(59)))["has_more"], true);
  // Another limit is another entry.
  EXPECT_FALSE(cache.get("", 50, t0));
  // At exactly sixty seconds the entry is already stale, so freshness is strictly under a minute.
  EXPECT_FALSE(cache.get("", 100, t0 + std::chrono::seconds(60)));
  // A hundred distinct keys; older ones may be dropped, but the count must stay within
  // kMaxEntries.
  for (int i = 0; i < 100; ++i)
    cache.put("2026-01-0" + std::to_string(i), 100, ojson::object(), t0);
  EXPECT_LE(cache.size(), TimelineCache::kMaxEntries);
}

}  // namespace
}  // namespace ostrel
