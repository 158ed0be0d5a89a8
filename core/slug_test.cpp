/*
 * Checks slugify against a table; bytes of non-ASCII letters count as separators, so "Café Crème"
 * gives "caf-cr-me" and text made only of them gives "".
 */
#include "core/slug.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Slug, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Acme Web (beta)", "acme-web-beta"},
      {"Tool v2.1", "tool-v2-1"},
      {"  --Hello,   World!--  ", "hello-world"},
      {"already-a-slug", "already-a-slug"},
      {"a--b", "a-b"},
      {"Café Crème", "caf-cr-me"},
      {"日本語", ""},
      {"!!! ???", ""},
      {"", ""},
      {"2024", "2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ostrel
