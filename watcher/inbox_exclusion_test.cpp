/*
 * Table test of with_excluded_pattern. A missing list, a value that is not a list, and a list with
 * non-text elements all fall back to the defaults before the append. An empty list stays empty
 * before the append, and a pattern already present is not added again.
 */
#include "watcher/inbox_exclusion.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(InboxExclusion, AppendsToTheKeptListOnce) {
  const ojson defaults = ojson::array({".*", "README.md"});
  struct Case {
    ojson config;
    ojson expected;
  };
  const Case cases[] = {
      {ojson::object(), ojson::array({".*", "README.md", "a[*]b.md"})},
      {{{"inbox_excluded_patterns", {"*.tmp"}}}, ojson::array({"*.tmp", "a[*]b.md"})},
      {{{"inbox_excluded_patterns", {"a[*]b.md"}}}, ojson::array({"a[*]b.md"})},
      {{{"inbox_excluded_patterns", ojson::array()}}, ojson::array({"a[*]b.md"})},
      {{{"inbox_excluded_patterns", "x"}}, ojson::array({".*", "README.md", "a[*]b.md"})},
      {{{"inbox_excluded_patterns", {1, 2}}}, ojson::array({".*", "README.md", "a[*]b.md"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_excluded_pattern(c.config, "a[*]b.md"), c.expected) << c.config;
  }
}

}  // namespace
}  // namespace ostrel
