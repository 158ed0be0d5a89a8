/*
 * Table-driven check of glob_match: each row gives a pattern, a name and whether they should
 * match, and a failing row is reported with both strings. The rows pin down *, ?, bracket sets
 * with ! negation and ranges, case sensitivity, literal backslashes and empty inputs.
 */
#include "core/glob.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Glob, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {".*", ".DS_Store", true},
      {".*", "notes.md", false},
      {"*", ".hidden", true},    // a leading dot is not special
      {"*.md", "a/b.md", true},  // nor is "/"
      {"README.md", "README.md", true},
      {"README.md", "readme.md", false},  // case-sensitive
      {"*.MD", "x.md", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"[abc]*", "beta", true},
      {"[!abc]*", "beta", false},
      {"[!abc]*", "delta", true},
      {"draft-[0-9]", "draft-7", true},
      {"\\*", "\\x", true},  // no escapes: the backslash is literal
      {"\\*", "*", false},
      {"[", "[", true},
      {"", "", true},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace ostrel
