#include "core/filter_matcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/utf8_text.h"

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

// Texts where folding word by word could part from folding the whole: composition and final
// sigma around white space, white space that only NFKC or ICU knows, and bytes that are not UTF-8.
TEST(FoldRuleText, EqualsFoldingTheWholeTextWithIcu) {
  std::vector<std::string> texts = {
      "",
      "   ",
      "Plain ASCII Text\twith\r\nbreaks  ",
      "\uff21\uff23\uff2d\uff25 Corp",              // full-width letters
      "side\u00a0project and\u2003em\u3000space",   // spaces NFKC turns into blanks
      "line\u2028sep\u0085nel\u1680ogham \u00a0 ",  // white space NFKC keeps
      "\u00a0leading and trailing\u2029",
      "e\u0301 cafe\u0301 \u0301alone a \u0301",  // composition, a mark after a blank
      "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3. A\u03a3 \u03a3A x\u03a3'",  // final sigma
      "\u0130stanbul \ufb01le \u2163 \u338f \u00bd",  // dotted I, ligature, numerals, units
      "bad \xff byte \xc3 cut and \xed\xa0\x80 surrogate",
      std::string("nul\0inside", 10),
      "\x1c\x1d\x1e\x1f separators are not white space",
  };
  std::string every_ascii;
  for (int c = 1; c < 128; ++c) every_ascii += static_cast<char>(c);
  texts.push_back(every_ascii);
  // Random mixes of the pieces above, glued without and with white space.
  std::mt19937 random(1217);
  const std::vector<std::string> pieces = {"A",  " ", "\u00a0", "\u0301", "\u03a3", "\uff21",
                                           "\t", "x", "\u2028", ".",      "\xff",   "\u0130"};
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (int k = random() % 10; k > 0; --k) text += pieces[random() % pieces.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(fold_rule_text(text), unicode_lower(normalise_whitespace(text))) << text;
  }
}

// The router's single pass against reading each rule on its own, the way match_rule does: same
// target for every note, including which of several matching rules comes first.
TEST_F(FilterMatcherTest, OnePassAgreesWithOneSearchPerRule) {
  const std::string rules = R"(
filters:
  - target: she
    patterns: [she]
  - match: frontmatter
    field: project
    target: _from_field
  - target: hers
    patterns: [hers, he]
  - target: ""
    patterns: [usher]
  - target: fullwidth
    patterns: ["ＡＢＣ", "side project"]
  - match: filename
    pattern: "*.md"
    patterns: [draft]
    target: drafts
  - target: greek
    patterns: ["ΟΔΟΣ", "straße"]
  - match: frontmatter
    field: urgent
    target: triage
  - target: café
    patterns: ["CAFÉ", "ﬁle"]
  - target: late
    patterns: [he, "x\u00a0 y"]
)";
  // The same rules ending in one whose only keyword is empty once folded: it takes every note.
  const std::string rule_sets[] = {rules,
                                   rules + "  - {target: everything, patterns: [\"\\u3000\"]}\n"};

  const std::pair<std::string, std::string> notes[] = {
      {"ushers.md", ""},  // she, hers, he and usher all in the name: the first rule wins
      {"notes.md", "ushers"},
      {"Hers.md", "she"},  // a later rule in the name, an earlier rule in the text
      {"x.md", "ShE"},
      {"x.md", "---\nproject: acme\n---\nshe"},
      {"x.md", "---\nproject: ''\nurgent:\n---\nhe"},
      {"x.md", "---\nurgent:\n---\n"},
      {"abc.md", ""},
      {"x.md", "Side\u00a0\u00a0Project"},
      {"ＤＲＡＦＴ.md", ""},
      {"x.md", "ο δρόμος: ΟΔΟΣ"},
      {"x.md", "οδος"},
      {"x.md", "STRASSE straße"},
      {"Cafe\u0301.md", ""},  // composes to café
      {"x.md", "the file"},
      {"x.md", "x \t y"},
      {"x.md", "X y"},
      {"x.md", "  X\t\n\n Y  "},  // runs of white space in plain ASCII
      {"SHE SAID.MD", ""},
      {"x.md", " \n\t "},
      {"plain.txt", "nothing"},
      {"", ""},
  };
  for (const std::string& text : rule_sets) {
    FilterMatcher m = load(text);
    FilterFileRead read = parse_filter_text(text);
    ASSERT_EQ(read.status, FilterFileStatus::ok) << read.error;
    for (const auto& [name, content] : notes) {
      MatchItem item(name, content);
      std::optional<std::string> expected;
      for (const FilterRule& rule : read.filters.rules) {
        if (auto r = match_rule(rule, item, router_reading())) {
          expected = r->target;
          break;
        }
      }
      EXPECT_EQ(m.match(name, content), expected) << name << " / " << content;
    }
  }
}

}  // namespace
}  // namespace ostrel
