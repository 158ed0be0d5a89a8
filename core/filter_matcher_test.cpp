#include "core/filter_matcher.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel {
namespace {

class FilterMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/filter-matcher-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  FilterMatcher load(const std::string& yaml) {
    fs::path p = dir_ / "filters.yaml";
    std::ofstream(p) << yaml;
    return FilterMatcher(p);
  }
  fs::path dir_;
};

TEST_F(FilterMatcherTest, PatternsRulesMatchNameOrContent) {
  FilterMatcher m = load(R"(
filters:
  - match: filename
    pattern: "*.md"
    target: wildcard
  - match: content
    contains: invoice
    target: billing
  - target: acme
    patterns: [acme]
  - match: patterns
    target: side
    patterns: ["side project", 42]
project_paths:
  acme: /p/acme
)");
  struct Case {
    const char* name;
    const char* content;
    std::optional<std::string> target;
  } cases[] = {
      {"call-ACME.md", "", "acme"},
      {"call.md", "Ring Acme about it", "acme"},
      {"\uff21\uff23\uff2d\uff25.md", "", "acme"},  // full-width name
      {"side\u00a0project.md", "", "side"},         // no-break space in the name
      {"notes.md", "the Side   Project plan", "side"},
      {"x-42.md", "", "side"},                     // a number pattern reads as its text
      {"invoice.md", "", std::nullopt},            // content rules are the watcher's
      {"plain.md", "nothing here", std::nullopt},  // wildcard rules too
  };
  for (const auto& c : cases) EXPECT_EQ(m.match(c.name, c.content), c.target) << c.name;
  EXPECT_EQ(m.get_project_path("acme"), "/p/acme");
  EXPECT_EQ(m.get_project_path("side"), std::nullopt);
}

TEST_F(FilterMatcherTest, ExtensionAndEmptyPatternsMatchEveryFile) {
  EXPECT_EQ(load("filters: [{target: all, patterns: [md]}]").match("x.md", ""), "all");
  EXPECT_EQ(load("filters: [{target: all, patterns: [' \u00a0 ']}]").match("x.md", ""), "all");
  // No target or no patterns: nothing to decide with.
  EXPECT_EQ(load("filters: [{patterns: [x]}, {target: t, patterns: []}]").match("x.md", "x"),
            std::nullopt);
}

TEST_F(FilterMatcherTest, FrontMatterRules) {
  FilterMatcher m = load(R"(
filters:
  - match: frontmatter
    field: project
    target: _from_field
  - match: frontmatter
    field: urgent
    target: triage
  - target: fallback
    patterns: [md]
)");
  struct Case {
    const char* content;
    const char* target;
  } cases[] = {
      {"---\nproject: acme\n---\nbody", "acme"},
      {"---\nproject: ''\n---\n", "fallback"},         // empty value: next rule
      {"---\nproject:\nurgent:\n---\n", "triage"},     // presence alone for a fixed target
      {"---\nurgent: null\n  ---  \nbody", "triage"},  // closing line with blanks
      {"---\nproject: acme\nno closing line", "fallback"},
      {"---\n[not, a, mapping]\n---\n", "fallback"},
      {"---\nproject: [a, b]\n---\n", "fallback"},      // a list names no project
      {"text\n---\nproject: acme\n---\n", "fallback"},  // not at the start
      {"---\nkey: : :\n---\n", "fallback"},             // unparsable
  };
  for (const auto& c : cases) EXPECT_EQ(m.match("note.md", c.content), c.target) << c.content;
}

TEST_F(FilterMatcherTest, UnusableFilesLeaveNoRules) {
  const char* broken[] = {
      "",  // empty document
      "# only a comment\n",
      "- a\n- b\n",                           // top level is a list
      "filters:\nproject_paths:\n  a: /a\n",  // filters with no value
      "filters: [{target: a, patterns: [a]}]\nproject_paths:\n",
      "filters: {target: a}\n",
      "filters: [unclosed\n",
  };
  for (const char* text : broken) {
    FilterMatcher m = load(text);
    EXPECT_TRUE(m.filters().rules.empty()) << text;
    EXPECT_TRUE(m.filters().project_paths.empty()) << text;
  }
  // Missing keys are fine: an empty list or no paths at all.
  FilterMatcher m = load("filters: []\n");
  EXPECT_TRUE(m.filters().rules.empty());
  EXPECT_EQ(load("project_paths: {a: /a}\n").get_project_path("a"), "/a");
  EXPECT_TRUE(FilterMatcher(dir_ / "missing.yaml").filters().rules.empty());
}

TEST_F(FilterMatcherTest, ReloadReplacesTheRules) {
  fs::path p = dir_ / "filters.yaml";
  std::ofstream(p) << "filters: [{target: a, patterns: [alpha]}]\n";
  FilterMatcher m(p);
  EXPECT_EQ(m.match("alpha.md", ""), "a");
  std::ofstream(p) << "filters: [{target: a, patterns: [alpha]\n";  // broken edit
  m.load_filters();
  EXPECT_EQ(m.match("alpha.md", ""), std::nullopt);
  std::ofstream(p) << "filters: [{target: b, patterns: [alpha]}]\n";
  m.load_filters();
  EXPECT_EQ(m.match("alpha.md", ""), "b");
}

}  // namespace
}  // namespace ostrel
