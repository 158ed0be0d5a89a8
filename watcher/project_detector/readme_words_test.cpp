/*
 * Tests readme_description, which takes a project description from README text, and has_words,
 * which decides whether a string holds any words. Each case pairs README text with the description
 * it should give. An empty string is a real result: it is what an empty first line gives.
 * std::nullopt means no line had words at all.
 */
#include "watcher/project_detector/readme_words.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ReadmeWords, FirstLineWithWords) {
  // The description is optional so that a case can expect "no description", which is a different
  // outcome from an empty one.
  struct Case {
    const char* readme;
    std::optional<std::string> description;
  };
  const Case cases[] = {
      // Plain first lines and headings stay as written.
      {"## My Tool\nmore", "My Tool"},
      {"\xEF\xBB\xBF# Byte order mark", "Byte order mark"},
      {"  plain  first line  \r\nmore", "plain  first line"},
      {"a < b and <https://x.test> too", "a < b and <https://x.test> too"},
      {"\n# Second line", ""},  // an empty first line is the description
      // A heading with badges, and inline markup in the words.
      {"# vuejs/core [![npm](https://img.shields.io/npm/v/vue.svg)](https://npm.test/vue) "
       "[![build](https://ci.test/badge.svg?branch=main)](https://ci.test)",
       "vuejs/core"},
      {"# Acme ![icon](icon.png) **fast** [docs](https://d.test) for `make`, A &amp; B \\[x\\]",
       "Acme fast docs for make, A & B [x]"},
      {"<h1 align=\"center\">Acme <em>web</em> shop</h1>", "Acme web shop"},
      // Banners, logos and badge rows before the words.
      {"<div align=\"center\"><img src=\"https://raw.test/flask.svg\" alt=\"\"></div>\n\n# Flask\n",
       "Flask"},
      {"<p align=\"center\">\n  <img\n    src=\"https://x.test/logo.png\"\n    alt=\"Acme tool\">\n"
       "</p>\n<!-- a\nlong comment -->\n> Acme builds things\n",
       "Acme builds things"},
      {"[![Build](https://ci.test/b.svg)](https://ci.test)\n[![Cov][cov-badge]][cov-url]\n\n"
       "- A [fast](https://x.test) tool\n",
       "A fast tool"},
      {"[![JSON for Modern C++](docs/json.gif)](https://x.test/releases)\n\n- [Goals](#goals)",
       "JSON for Modern C++"},
      {"![Acme logo](docs/logo.png)\n\n# Acme\n", "Acme"},
      {"![Build status](https://ci.test/badge.svg)\n# Acme\n", "Acme"},
      {"<img src=\"a.png\">\n```\ncode words\n```\n[ref]: https://x.test\n---\nWords after",
       "Words after"},
      {"<br>\n\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\n## Caf\xc3\xa9 \xf0\x9f\x9a\x80",
       "Caf\xc3\xa9 \xf0\x9f\x9a\x80"},
      // Markup all the way down: no description from the README.
      {"<img src=\"a.png\">\n\n---\n", std::nullopt},
      {"#", std::nullopt},
  };
  // Printing the README text after a failure shows which of the cases broke.
  for (const auto& c : cases) {
    EXPECT_EQ(readme_description(c.readme), c.description) << c.readme;
  }
}

// Letters or digits in any script count as words, and a mix like "v2" counts too. Dashes, bars,
// colons and the symbol bytes of the first false case do not count, and neither do the raw bytes
// of the last check.
TEST(ReadmeWords, WordsInAnyScript) {
  EXPECT_TRUE(has_words("\xd0\x9f\xd1\x80\xd0\xb8"));  // Cyrillic
  EXPECT_TRUE(has_words("\xe6\x97\xa5\xe6\x9c\xac"));  // Japanese
  EXPECT_TRUE(has_words("v2"));
  EXPECT_FALSE(has_words(" -- | :: \xe2\x80\x94 \xf0\x9f\x9a\x80"));
  EXPECT_FALSE(has_words("\xff\xfe"));
}

}  // namespace
}  // namespace ostrel
