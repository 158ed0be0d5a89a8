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

// The three readings of one rule set, side by side. "-" means no match.
TEST(RuleReadings, OneRuleSetReadThreeWays) {
  FilterFileRead read = parse_filter_text(R"(
filters:
  - match: frontmatter
    field: project
    target: _from_field
  - match: frontmatter
    field: urgent
    target: triage
  - pattern: "acme-*"
    target: acme
  - match: filename
    pattern: "[*]draft*"
    target: drafts
  - match: content
    contains: invoice
    contains_any: [receipt, "Tax Form"]
    target: billing
  - patterns: [beta]
    target: beta
  - match: filename
    pattern: "*.pdf"
    patterns: [gamma]
    target: gamma
  - match: patterns
    patterns: []
    target: never
  - match: content
    contains_any: [zeta]
    target: ""
)");
  ASSERT_EQ(read.status, FilterFileStatus::ok) << read.error;
  const auto& rules = read.filters.rules;

  struct Case {
    const char* name;
    bool regular;
    const char* content;
    const char* router;
    const char* inbox;
    const char* desktop;
  } cases[] = {
      // Wildcards are the watcher's; the router ignores "filename" rules.
      {"ACME-notes.md", true, "", "-", "acme", "acme"},
      {"acme-assets", false, "", "-", "acme", "acme"},
      // Bracket classes escape metacharacters: "[*]" is a literal star.
      {"*draft-1.md", true, "", "-", "drafts", "drafts"},
      {"my draft.md", true, "", "-", "-", "-"},
      // Content rules: name and text; folders by name only, and not at all on the desktop.
      {"bill.md", true, "An INVOICE for March", "-", "billing", "billing"},
      {"x.md", true, "the tax form is due", "-", "billing", "billing"},
      {"receipt", false, "", "-", "billing", "-"},
      // Keyword lists: the router reads them on any rule with a target, the watcher by kind.
      {"Beta plan.md", true, "", "beta", "beta", "beta"},
      {"notes.md", true, "ring Beta", "beta", "beta", "beta"},
      {"beta", false, "", "beta", "beta", "-"},
      {"gamma.md", true, "", "gamma", "-", "-"},
      {"gamma.pdf", true, "", "gamma", "gamma", "gamma"},
      // Front matter: the router takes a key with any value for a fixed target; the watcher
      // wants a value that is set; the desktop filters never read it.
      {"n.md", true, "---\nproject: alpha\n---\nbody", "alpha", "alpha", "-"},
      {"n.md", true, "---\nproject: ''\nurgent: yes\n---\n", "triage", "triage", "-"},
      {"n.md", true, "---\nurgent:\n---\n", "triage", "-", "-"},
      {"n.md", true, "---\nurgent: false\n---\n", "triage", "-", "-"},
      {"n.md", true, "---\nurgent: 0\n---\n", "triage", "-", "-"},
      // Normalisation is the router's: full-width letters and a no-break space.
      {"\uff22\uff25\uff34\uff21.md", true, "", "beta", "-", "-"},
      {"x.md", true, "tax\u00a0form", "-", "-", "-"},
      // A matching rule with an empty target still matches; callers pass it on.
      {"zeta.md", true, "", "-", "", ""},
      {"plain.txt", true, "nothing", "-", "-", "-"},
  };
  const std::pair<const char*, RuleReading> readings[] = {
      {"router", router_reading()}, {"inbox", inbox_reading()}, {"desktop", desktop_reading()}};
  for (const Case& c : cases) {
    const char* expected[] = {c.router, c.inbox, c.desktop};
    for (int r = 0; r < 3; ++r) {
      MatchItem item(c.name, c.regular, [&c] { return std::string(c.content); });
      std::string got = "-";
      for (const FilterRule& rule : rules) {
        if (auto m = match_rule(rule, item, readings[r].second)) {
          got = m->target;
          break;
        }
      }
      EXPECT_EQ(got, expected[r]) << c.name << " / " << c.content << " read by "
                                  << readings[r].first;
    }
  }
}

TEST(RuleReadings, ContentIsReadOnlyWhenARuleNeedsIt) {
  FilterFileRead read =
      parse_filter_text("filters: [{pattern: 'a*', target: a}, {patterns: [zz], target: z}]");
  int reads = 0;
  MatchItem item("abc.md", true, [&reads] {
    ++reads;
    return std::string("zz");
  });
  EXPECT_EQ(match_rule(read.filters.rules[0], item, inbox_reading())->target, "a");
  EXPECT_EQ(reads, 0);
  MatchItem other("x.md", true, [&reads] {
    ++reads;
    return std::string("zz");
  });
  for (const FilterRule& rule : read.filters.rules) match_rule(rule, other, inbox_reading());
  EXPECT_EQ(reads, 1);
}

TEST(RuleReadings, ItemContentIsBoundedAndLenient) {
  char tmpl[] = "/tmp/item-content-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "small.md") << "caf\xc3\xa9 \xff end";
  std::ofstream(dir / "large.md") << std::string(kMaxMatchedContentBytes + 1, 'a');
  std::ofstream(dir / "edge.md") << std::string(kMaxMatchedContentBytes, 'b');
  fs::create_directory(dir / "folder");
  EXPECT_EQ(read_item_content(dir / "small.md"), "caf\xc3\xa9 \xef\xbf\xbd end");
  EXPECT_EQ(read_item_content(dir / "large.md"), "");
  EXPECT_EQ(read_item_content(dir / "edge.md").size(), kMaxMatchedContentBytes);
  EXPECT_EQ(read_item_content(dir / "folder"), "");
  EXPECT_EQ(read_item_content(dir / "missing.md"), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
