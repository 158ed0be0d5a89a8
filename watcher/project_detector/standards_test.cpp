/*
 * Checks the standards parser, the single-standard checks, adherence scoring and the
 * modification-time cache against one sample text and scratch repositories built with ScratchDir's
 * dir and put. The parse test fixes how headings, repeated keys and a bad list behave. The
 * adherence test scores one repository that meets nearly every standard and one that meets none.
 * The field test walks each field check case by case, and the cache test sets modification times
 * by hand so that reparsing depends only on that time.
 */
#include "watcher/project_detector/standards.h"

#include <chrono>

#include "watcher/project_detector/detector_test_util.h"

namespace ostrel {
namespace {

using Standards = testing_support::ScratchDir;

// The text yields eleven entries. The entry before any tier heading is dropped, and heading case
// is ignored. An unknown heading keeps the previous tier. The last two entries carry a misspelt
// check name and a paths value that is not a JSON list.
const char* kFile = R"(# My standards
- id: too-early
  check: file_exists

### Required
- id: claude-md
  check: file_exists
  path: CLAUDE.md
  label: Has CLAUDE.md
- id: tests
  check: field_nonzero
  field: test_count
  label: Has tests

### Recommended
- id: typo
  check: file_exits
  path: CLAUDE.md
### Some other heading
- id: docs
  check: directory_exists
  path: _docs
  path: docs
- id: any-readme
  check: file_exists_any
  paths: ["README.md", "readme.txt"]
### OPTIONAL
- id: purpose
  check: field_nonempty
  field: raison_detre
- id: colour
  check: field_truthy
  field: workspace_colour
- id: md-files
  check: glob_exists
  pattern: "*.md"
- id: nested
  check: glob_exists
  pattern: src/**/*.ts
- id: mentions
  check: content_search
  pattern: "Homepage:"
- id: broken-paths
  check: file_exists_any
  paths: [not json
)";

TEST(StandardsText, Parses) {
  auto list = parse_standards(kFile);
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].id, "claude-md");
  EXPECT_EQ(list[0].tier, "required");
  EXPECT_EQ(list[0].label, "Has CLAUDE.md");
  EXPECT_EQ(list[2].tier, "recommended");
  EXPECT_EQ(list[3].tier, "recommended");  // an unknown heading keeps the tier
  EXPECT_EQ(list[3].path, "docs");         // the later line wins
  EXPECT_EQ(list[4].paths, (std::vector<std::string>{"README.md", "readme.txt"}));
  EXPECT_EQ(list[5].tier, "optional");
  EXPECT_EQ(list[7].pattern, "*.md");
  // A paths value that does not parse becomes an empty list, not an absent one.
  EXPECT_EQ(list[10].paths, std::vector<std::string>{});
}

TEST_F(Standards, Adherence) {
  auto list = parse_standards(kFile);
  fs::path good = dir("good");
  put("good/CLAUDE.md", "**Homepage:** https://x.test");
  put("good/readme.txt", "x");
  dir("good/docs");
  put("good/src/a/b.ts", "");
  ojson facts = {{"test_count", 3}, {"raison_detre", "A tool"}, {"workspace_colour", "ff0000"}};
  auto a = compute_adherence(good, facts, list);
  EXPECT_EQ(a.score, 9);  // all but the misspelt check and the broken list
  EXPECT_EQ(a.total, 11);
  EXPECT_EQ(a.required_met, 2);
  EXPECT_EQ(a.required_total, 2);
  // Entries without a label use their id as the label, and the order follows the text.
  EXPECT_EQ(a.missing.dump(), R"([{"id":"typo","label":"typo","tier":"recommended"},)"
                              R"({"id":"broken-paths","label":"broken-paths","tier":"optional"}])");

  fs::path bare = dir("bare");
  // A name that starts with a dot does not match "*.md", so the md-files check fails here.
  put("bare/.hidden.md", "");
  put("bare/src/deep/er/c.ts", "");  // "**" is one level only
  ojson none = {{"test_count", 0}, {"raison_detre", ""}, {"workspace_colour", nullptr}};
  auto b = compute_adherence(bare, none, list);
  EXPECT_EQ(b.score, 0);
  EXPECT_EQ(b.required_total, 2);
  EXPECT_EQ(b.missing[0]["label"], "Has CLAUDE.md");
  // Every standard fails, so all eleven are listed.
  EXPECT_EQ(b.missing.size(), 11u);

  // An empty standards list gives a total of zero rather than an error.
  EXPECT_EQ(compute_adherence(bare, none, {}).total, 0);
}

TEST_F(Standards, FieldChecks) {
  struct Case {
    const char* check;
    ojson value;
    bool passes;
  };
  const Case cases[] = {
      {"field_nonzero", 3, true},        {"field_nonzero", 0, false},
      {"field_nonzero", true, true},     {"field_nonzero", "3", false},
      {"field_nonzero", nullptr, false}, {"field_nonempty", "x", true},
      {"field_nonempty", "", false},     {"field_nonempty", ojson::array({1}), true},
      {"field_truthy", false, false},    {"field_truthy", 0.5, true},
  };
  for (const auto& c : cases) {
    // Aggregate order is id, tier, check, path, pattern, field, label, paths, so "f" is the field
    // read from the facts.
    Standard s{"s", "required", c.check, {}, {}, "f", {}, {}};
    EXPECT_EQ(check_standard(s, root_, ojson{{"f", c.value}}), c.passes)
        << c.check << " " << c.value.dump();
  }
  Standard missing_fact{"s", "required", "field_truthy", {}, {}, "absent", {}, {}};
  EXPECT_FALSE(check_standard(missing_fact, root_, ojson::object()));
  Standard own_folder{"s", "required", "directory_exists", {}, {}, {}, {}, {}};
  // With no path, directory_exists tests the repository folder itself.
  EXPECT_TRUE(check_standard(own_folder, root_, ojson::object()));
  Standard any_file{"s", "required", "content_search", {}, {}, {}, {}, {}};
  // With no pattern, content_search fails on an empty folder and passes once package.json is
  // present.
  EXPECT_FALSE(check_standard(any_file, root_, ojson::object()));
  put("package.json", "{}");
  EXPECT_TRUE(check_standard(any_file, root_, ojson::object()));
}

TEST_F(Standards, CachedUntilTheFileChanges) {
  fs::path file = root_ / "standards.md";
  EXPECT_TRUE(get_standards(file).empty());  // missing
  put("standards.md", "### Required\n- id: one\n");
  ASSERT_EQ(get_standards(file).size(), 1u);

  // Same modification time: the cached list stands.
  auto stamp = fs::last_write_time(file);
  put("standards.md", "### Required\n- id: one\n- id: two\n");
  // Writing the file moves its modification time; setting it back hides the new content from the
  // cache.
  fs::last_write_time(file, stamp);
  EXPECT_EQ(get_standards(file).size(), 1u);

  fs::last_write_time(file, stamp + std::chrono::seconds(5));
  EXPECT_EQ(get_standards(file).size(), 2u);
  fs::remove(file);
  // A file that cannot be examined gives an empty list.
  EXPECT_TRUE(get_standards(file).empty());
}

}  // namespace
}  // namespace ostrel
