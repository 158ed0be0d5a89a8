#include "watcher/prompts/prompt_files.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const std::string kGuid = "0b7c2f6e-1d2a-4c3b-9e8f-7a6b5c4d3e2f";

TEST(PromptFileName, FromTitleOrSource) {
  EXPECT_EQ(prompt_file_name("Update deps", "ignored.md"), "prompt--update-deps.md");
  EXPECT_EQ(prompt_file_name("", "refactor.md"), "prompt--refactor.md");
  EXPECT_EQ(prompt_file_name("", "prompt--refactor.md"), "prompt--refactor.md");
  EXPECT_EQ(prompt_file_name("!!!", ""), "prompt--untitled.md");
  // A long title is capped, without a dash left dangling at the cut.
  std::string name = prompt_file_name(std::string(59, 'a') + " bcd", "");
  EXPECT_EQ(name, "prompt--" + std::string(59, 'a') + ".md");
}

TEST(BroadcastCopy, ReplacesOrInsertsTheIdentifierAndMarksItAPrompt) {
  struct Case {
    std::string source, expected;
  };
  const Case cases[] = {
      // Title only: a new task.
      {"", "# Update deps\n**Type:** prompt\n**Broadcast:** " + kGuid +
               "\n**Readiness:** unrefined\n**Roadmap:** now\n"},
      // A heading: identifier second, type line second before it.
      {"# Fix\n\nDo it\n", "# Fix\n**Type:** prompt\n**Broadcast:** " + kGuid + "\n\nDo it\n"},
      // No heading: identifier first with a blank line after it.
      {"Do it\n", "**Broadcast:** " + kGuid + "\n**Type:** prompt\n\nDo it\n"},
      // An old identifier is replaced; the type line is not doubled.
      {"# Fix\n**Type:** prompt\n**Broadcast:** 1234-abcd\nDo it\n",
       "# Fix\n**Type:** prompt\n**Broadcast:** " + kGuid + "\nDo it\n"},
      // A marker followed by something else stays as it is.
      {"# Fix\n**Type:** prompt\n**Broadcast:** none yet\n",
       "# Fix\n**Type:** prompt\n**Broadcast:** none yet\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(broadcast_copy_text(c.source, "Update deps", kGuid), c.expected) << c.source;
  }
}

TEST(BroadcastCopy, SourceIsMarkedOnlyOnce) {
  EXPECT_EQ(*mark_source_text("# Fix\nbody\n", kGuid),
            "# Fix\n**Broadcast:** " + kGuid + "\nbody\n");
  EXPECT_EQ(*mark_source_text("body\n", kGuid), "**Broadcast:** " + kGuid + "\nbody\n");
  EXPECT_FALSE(mark_source_text("# Fix\n**Broadcast:** 1234\n", kGuid));
}

TEST(PromptContent, SkipsTheHeadAndFallsBackToTheTitle) {
  EXPECT_EQ(extract_prompt_content("# T\n**Type:** prompt\n\nStep one\n**Note:** keep\n\n"),
            "Step one\n**Note:** keep");
  // A prompt sent as a title alone runs its title.
  EXPECT_EQ(extract_prompt_content(broadcast_copy_text("", "Update deps", kGuid)), "Update deps");
  EXPECT_EQ(extract_prompt_content("**Type:** prompt\n\n"), "");
}

TEST(BroadcastMatch, TheWholeIdentifierOnAMarkerLineOnly) {
  EXPECT_TRUE(carries_broadcast("# T\n**Broadcast:** " + kGuid + "\n", kGuid));
  EXPECT_TRUE(carries_broadcast("# T\n  **Broadcast:**   " + kGuid + "  \r\n", kGuid));
  // A longer identifier, a mention in the body, or a part of the identifier: no match.
  EXPECT_FALSE(carries_broadcast("**Broadcast:** " + kGuid + "-2\n", kGuid));
  EXPECT_FALSE(carries_broadcast("see " + kGuid + "\n", kGuid));
  EXPECT_FALSE(carries_broadcast("**Broadcast:** " + kGuid + "\n", kGuid.substr(0, 8)));
  EXPECT_FALSE(carries_broadcast("**Broadcast:** \n", ""));
}

}  // namespace
}  // namespace ostrel
