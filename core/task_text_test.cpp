/*
 * Table-driven tests for the task text helpers: reading the bold-label metadata lines, writing
 * readiness and roadmap lines back, picking a title, and rewriting the title and done-when lines.
 * Each case pairs an input text with the expected result. The input is streamed into each failure
 * message so that a failing row can be told apart from the others.
 */
#include "core/task_text.h"

#include <gtest/gtest.h>

#include <map>

namespace ostrel {
namespace {

// The rows show how values are read. Values come back lower-cased ("LATER" gives "later"). An
// empty label takes the next non-blank line, trimmed. Only the first of two labels counts. "ready"
// and "soon" are not returned as values. The broadcast id stops before the text that follows it.
TEST(TaskMetadataText, ReadsLabels) {
  struct Case {
    std::string text;
    std::optional<std::string> readiness, roadmap, done_when, broadcast;
  };
  const Case cases[] = {
      {"# T\n**Readiness:** Refined\n**Roadmap:** LATER\n", "refined", "later", {}, {}},
      {"# T\n**Readiness:** ready\n", {}, {}, {}, {}},
      {"**Readiness:**\n\n  built  \n**Roadmap:** soon", "built", {}, {}, {}},
      {"**Done when:**   tests pass, docs too  \n", {}, {}, "tests pass, docs too", {}},
      {"**Done when:**\n  next line counts\n", {}, {}, "next line counts", {}},
      {"**Broadcast:** ab12-cd **Type:** prompt", {}, {}, {}, "ab12-cd"},
      {"**Readiness:** closed\n**Readiness:** refined\n", "closed", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto m = parse_task_metadata_text(c.text);
    EXPECT_EQ(m.readiness, c.readiness) << c.text;
    EXPECT_EQ(m.roadmap, c.roadmap) << c.text;
    EXPECT_EQ(m.done_when, c.done_when) << c.text;
    EXPECT_EQ(m.broadcast_id, c.broadcast) << c.text;
  }
}

// Readiness and roadmap lines go at the end of the metadata block under the title, or first when
// there is no title. A blank line ends that block. Values are lower-cased ("Checked" gives
// "checked"). Text after the old word is kept. If the input has no final newline, the output has
// none either.
TEST(TaskMetadataText, WritesMetadataLines) {
  struct Case {
    std::string before;
    std::optional<std::string> readiness, roadmap;
    std::string after;
  };
  const Case cases[] = {
      // After the existing metadata block below the title.
      {"# Title\n**Roadmap:** now\nBody\n",
       "refined",
       {},
       "# Title\n**Roadmap:** now\n**Readiness:** refined\nBody\n"},
      // No title: the first line.
      {"Just text\n", "refined", {}, "**Readiness:** refined\nJust text\n"},
      // Only the word changes.
      {"# T\n**Readiness:** refined (see notes)\n",
       "built",
       {},
       "# T\n**Readiness:** built (see notes)\n"},
      // A blank line after the title ends the block.
      {"# T\n\n**Roadmap:** now\n",
       "Checked",
       {},
       "# T\n**Readiness:** checked\n\n**Roadmap:** now\n"},
      // A label without a value gets one.
      {"# T\n**Readiness:**\nBody", "built", {}, "# T\n**Readiness:** built\nBody"},
      // Invalid values are skipped.
      {"# T\n", "ready", "someday", "# T\n"},
      // Both, readiness first.
      {"# T", "unrefined", "next", "# T\n**Readiness:** unrefined\n**Roadmap:** next"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_task_metadata_text(c.before, c.readiness, c.roadmap), c.after) << c.before;
  }
}

// A "# " heading anywhere wins over the first line, as in the second row. "#hashtag" has no space
// after the '#', so it falls back to the first non-blank line, trimmed. A 100-character line is
// cut to 80.
TEST(TaskMetadataText, Titles) {
  const std::map<std::string, std::string> cases = {
      {"  #   Fix the thing  \n**Readiness:** built", "Fix the thing"},
      {"\n\n  first words here \n# Later title", "Later title"},
      {"\n\n  no title line at all \nmore", "no title line at all"},
      {"#hashtag only\n", "#hashtag only"},
      {std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(extract_task_title_text(text), title);
}

// The title becomes or replaces the first "# " line. An empty done_when adds nothing when no such
// line exists, but it blanks the value of one that does. An empty text yields both lines, each
// ending in a newline.
TEST(UpdateTaskText, TitleAndDoneWhenLines) {
  struct Case {
    std::string text, title, done_when, expected;
  };
  const Case cases[] = {
      {"no title\n", "T", "", "# T\nno title\n"},
      {"# A\n**Roadmap:** now\nbody", "B", "ok", "# B\n**Roadmap:** now\n**Done when:** ok\nbody"},
      {"# A\n**Done when:** old\n", "A", "", "# A\n**Done when:** \n"},
      {"# A\n\n**Readiness:** x\n", "A", "d", "# A\n**Done when:** d\n\n**Readiness:** x\n"},
      {"", "T", "d", "# T\n**Done when:** d\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_task_text(c.text, c.title, c.done_when), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ostrel
