/*
 * Tests the filter file edits and the suggestions, each in a temporary folder removed afterwards.
 * Files are read back byte for byte, and rules are counted by the core filter reader, so each
 * edited text is also checked to read as a usable filter file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/file_io.h"
#include "core/filter_file.h"
#include "watcher/inbox_rules/filter_file_edits.h"
#include "watcher/inbox_rules/filter_suggestions.h"

namespace ostrel {
namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X's in place and returns the folder it created; the destructor removes
    // it with all its contents.
    char tmpl[] = "/tmp/inbox-rules-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts with parse_filter_text instead of yaml-cpp, and fails the test, printing the text, when
// the reader does not accept it.
std::size_t rule_count(const std::string& text) {
  FilterFileRead read = parse_filter_text(text);
  EXPECT_EQ(read.status, FilterFileStatus::ok) << read.error << "\n" << text;
  return read.filters.rules.size();
}

TEST(FilterFileEdits, TemplateIsTheCommentedExampleAndReadsAsThreeRules) {
  std::string text(kFilterTemplate);
  // The 28 newlines and the quoted lines pin the template's exact text, and it must read as its
  // three example rules.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
  EXPECT_TRUE(text.starts_with("# Inbox routing filters for /check command\n"));
  EXPECT_NE(text.find("    target: _from_field  # Uses the value of the field as target\n"),
            std::string::npos);
  EXPECT_NE(text.find("# Project path mappings (project_name \u2192 filesystem path)\n"),
            std::string::npos);
  EXPECT_EQ(rule_count(text), 3u);

  TempDir dir;
  fs::path path = inbox_filters_path(dir.path);
  EXPECT_EQ(ensure_filter_file(path), std::nullopt);
  EXPECT_EQ(slurp(path), text);
  // An existing file is never replaced by the template.
  std::ofstream(path) << "filters: []\n";
  EXPECT_EQ(ensure_filter_file(path), std::nullopt);
  EXPECT_EQ(slurp(path), "filters: []\n");
}

TEST(FilterFileEdits, SaveRefusesWhatNoReaderCouldUseAndLeavesTheFile) {
  struct Case {
    const char* text;
    const char* error_start;  // nullptr: saved
  } cases[] = {
      {"filters:\n  - target: a\n    patterns: [a]\nproject_paths:\n  a: /a\n", nullptr},
      {"# just a note\nfilters: []\n", nullptr},
      {"filters:\n\t- target: a\n", "Invalid YAML: "},  // tab indentation
      {"filters: [unclosed\n", "Invalid YAML: "},
      {"key: : value\n", "Invalid YAML: "},
      {"", "Not usable as inbox filters"},
      {"- a\n- b\n", "Not usable as inbox filters"},
      {"filters: acme\n", "Not usable as inbox filters"},
  };
  // Each case starts from a file holding "before\n", so a refused save is seen to leave it
  // untouched and an accepted one to replace it exactly. Empty text and a bare list parse as YAML
  // but are not filters, so they get the second message.
  for (const Case& c : cases) {
    TempDir dir;
    fs::path path = dir.path / "inbox-filters.yaml";
    std::ofstream(path) << "before\n";
    std::optional<std::string> error = save_filter_text(path, c.text);
    if (!c.error_start) {
      EXPECT_EQ(error, std::nullopt) << c.text;
      EXPECT_EQ(slurp(path), c.text);
    } else {
      ASSERT_TRUE(error) << c.text;
      EXPECT_TRUE(error->starts_with(c.error_start)) << *error;
      EXPECT_EQ(slurp(path), "before\n") << c.text;
    }
  }
}

TEST(FilterFileEdits, BlankRuleJoinsTheFiltersListWhereverItEnds) {
  // The blank rule exactly as the edit writes it, so results can be compared byte for byte.
  const std::string blank =
      "\n  # --- New rule (fill in and remove this comment) ---\n  - match: filename\n"
      "    pattern: \"\"\n    target: \"\"\n";
  // The template ends with project_paths: the rule goes before it, not after.
  std::optional<std::string> added = with_blank_rule(kFilterTemplate);
  ASSERT_TRUE(added);
  // Four rules after the edit, and project_paths still reads with its one entry.
  EXPECT_EQ(rule_count(*added), 4u);
  EXPECT_NE(added->find(blank + "\n# Project path mappings"), std::string::npos) << *added;
  EXPECT_EQ(parse_filter_text(*added).filters.project_paths.size(), 1u);

  // Filters last: appended as it stands.
  EXPECT_EQ(with_blank_rule("project_paths: {}\nfilters:\n  - pattern: a\n    target: a"),
            "project_paths: {}\nfilters:\n  - pattern: a\n    target: a\n" + blank);
  // No filters yet, or only comments: a new list.
  EXPECT_EQ(rule_count(*with_blank_rule("project_paths:\n  a: /a\n")), 1u);
  // With only comments, or with an empty `filters:` key followed by another key, the new rule is
  // the only one.
  EXPECT_EQ(rule_count(*with_blank_rule("# nothing yet\n")), 1u);
  EXPECT_EQ(rule_count(*with_blank_rule("filters:\nproject_paths:\n  a: /a\n")), 1u);
  // A flow list or a broken file cannot take the rule without being rewritten.
  EXPECT_EQ(with_blank_rule("filters: [{pattern: a, target: a}]\nproject_paths: {a: /a}\n"),
            std::nullopt);
  // An unclosed flow list does not parse, so no edit is tried.
  EXPECT_EQ(with_blank_rule("filters: [\n"), std::nullopt);

  TempDir dir;
  fs::path path = dir.path / "sub" / "inbox-filters.yaml";
  // The missing folder and file are created from the template before the rule is added.
  EXPECT_EQ(add_blank_filter(path), std::nullopt);  // template first
  EXPECT_EQ(rule_count(slurp(path)), 4u);
  std::ofstream(path) << "filters: [{pattern: a, target: a}]\n";
  // A refused add returns an error text and leaves the file exactly as it was.
  EXPECT_TRUE(add_blank_filter(path));
  EXPECT_EQ(slurp(path), "filters: [{pattern: a, target: a}]\n");
}

TEST(FilterSuggestions, FrequentPrefixesOfInboxFiles) {
  TempDir dir;
  auto touch = [&](const std::string& name) { std::ofstream(dir.path / name) << "x"; };
  for (int i = 1; i <= 5; ++i) touch("acme-" + std::to_string(i) + ".md");
  touch("misc.md");
  touch("notes.txt");
  touch("Beta_plan.md");
  touch("Beta-notes.txt");
  touch(".hidden-1.md");
  touch(".hidden-2.md");
  touch("-odd.md");
  touch("-odd2.md");
  touch("solo-1.md");
  fs::create_directories(dir.path / "gamma-1");
  fs::create_directories(dir.path / "gamma-2");

  // Five "acme-" files count 5, and the two Beta files count together as 2. "misc" and "notes"
  // have no dash. Hidden names, names starting with "-", the single "solo" and the gamma folders
  // give nothing, so two suggestions remain.
  ojson got = filter_suggestions(dir.path, {});
  ASSERT_EQ(got.size(), 2u) << got.dump(2);
  EXPECT_EQ(got[0]["type"], "filename");
  EXPECT_EQ(got[0]["pattern"], "acme-*");
  EXPECT_EQ(got[0]["count"], 5);
  EXPECT_EQ(got[0]["reason"], "5 items start with \"acme-\"");
  EXPECT_EQ(got[0]["yaml"], "  - match: filename\n    pattern: \"acme-*\"\n    target: acme");
  EXPECT_EQ(got[1]["pattern"], "Beta-*");  // case kept, "_" read as "-"
  EXPECT_EQ(got[1]["count"], 2);

  // An existing target is not suggested again; a missing inbox suggests nothing.
  EXPECT_EQ(filter_suggestions(dir.path, {"acme", "Beta"}).size(), 0u);
  EXPECT_EQ(filter_suggestions(dir.path / "missing", {}).size(), 0u);
}

}  // namespace
}  // namespace ostrel
