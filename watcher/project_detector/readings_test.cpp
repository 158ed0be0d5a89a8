/*
 * Checks the four readings against folders built in a scratch directory with the fixture's dir and
 * put helpers. The description test runs a table of file sets through get_project_description,
 * each set in its own folder, to show which source wins and how text is cut. Other tests cover
 * files that cannot or need not be read in full, homepage labels, which paths count as tests under
 * the walk's exclusions and entry limit, and the task file's format with comments.
 */
#include "watcher/project_detector/readings.h"

#include <sys/stat.h>

#include <map>

#include "watcher/project_detector/detector_test_util.h"

namespace ostrel {
namespace {

using Readings = testing_support::ScratchDir;

TEST_F(Readings, DescriptionSourcesInOrder) {
  // Each case writes only the files it lists into a fresh folder; the final case writes none.
  struct Case {
    std::map<std::string, std::string> files;
    std::string expected;
  };
  // 200 characters, far beyond the 80-character cut.
  const std::string long_line(200, 'w');
  // An empty first README line gives "" although package.json has a description; a README that is
  // not valid UTF-8 sends the reading on to package.json; an empty package description falls
  // through to CLAUDE.md.
  const std::vector<Case> cases = {
      {{{"README.md", "## My Tool\nmore"}, {"package.json", R"({"description":"pkg"})"}},
       "My Tool"},
      {{{"README.md", "\n# Second line"}, {"package.json", R"({"description":"pkg"})"}}, ""},
      {{{"README.md", "  plain first line  \r\n"}}, "plain first line"},
      {{{"README.md", "# " + long_line}}, std::string(80, 'w')},
      {{{"README.md", "# Caf\xc3\xa9 " + std::string(100, 'x')}},
       "Caf\xc3\xa9 " + std::string(75, 'x')},
      {{{"README.md", "\xff\xfe bad bytes"}, {"package.json", R"({"description":"pkg"})"}}, "pkg"},
      {{{"package.json", R"({"description":""})"}, {"CLAUDE.md", "# Head\n<!-- c -->\n\nBody"}},
       "Body"},
      {{{"package.json", "{broken"},
        {"CLAUDE.md", "# X\nIntro line\n##  project   PURPOSE \n\n**Acme** does things\n"}},
       "Acme"},
      {{{"CLAUDE.md", "## Project Purpose\nnot bold\n"}}, "not bold"},
      {{{"CLAUDE.md", "# Only headings\n## Another"}}, ""},
      // Words under a banner; a README without words leaves the description to the package.
      {{{"README.md",
         "<img src=\"logo.png\">\n\n# [Caf\xc3\xa9](https://c.test) " + std::string(100, 'x')}},
       "Caf\xc3\xa9 " + std::string(75, 'x')},
      {{{"README.md", "<img src=\"logo.png\">\n---\n"},
        {"package.json", R"({"description":"pkg"})"}},
       "pkg"},
      {{}, ""},
  };
  // n is incremented before the expectation runs, so the number streamed with a failure is the
  // case's 1-based index.
  int n = 0;
  for (const auto& c : cases) {
    fs::path repo = dir("repo" + std::to_string(n++));
    // put takes paths relative to the scratch root, hence the folder's own name in front of each
    // file name.
    for (const auto& [name, text] : c.files) put(repo.filename() / name, text);
    EXPECT_EQ(get_project_description(repo), c.expected) << n;
  }
}

TEST_F(Readings, OddFilesArePassedOver) {
  fs::path repo = dir("repo");
  // A FIFO takes README.md's place; the expectation shows it is passed over and the package
  // description is used.
  ASSERT_EQ(::mkfifo((repo / "README.md").c_str(), 0600), 0);
  put("repo/package.json", R"({"description": "from the package"})");
  EXPECT_EQ(get_project_description(repo), "from the package");

  // A huge README: only the first line is needed.
  fs::path big = dir("big");
  {
    // About fifty megabytes follow the heading, far beyond the README's 64 KiB read limit, yet the
    // first line is all the description needs.
    std::ofstream out(big / "README.md", std::ios::binary);
    out << "# Big one\n";
    std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 50; ++i) out << chunk;
  }
  EXPECT_EQ(get_project_description(big), "Big one");
}

TEST_F(Readings, Homepage) {
  const std::pair<std::string, std::string> cases[] = {
      {"**Homepage:** https://acme.test/x?y=1 trailing", "https://acme.test/x?y=1"},
      {"**Homepage:**\n  http://a.test\n", "http://a.test"},
      {"**Homepage:** none yet\n**Homepage:** https://late.test", "https://late.test"},
      {"Homepage: https://no-bold.test", ""},
  };
  for (const auto& [text, url] : cases) {
    put("repo/CLAUDE.md", text);
    EXPECT_EQ(get_homepage_url(root_ / "repo"), url) << text;
  }
  EXPECT_EQ(get_homepage_url(dir("none")), "");
}

TEST_F(Readings, CountsTestFiles) {
  put("repo/tests/unit/a.py");
  put("repo/src/x.test.ts");
  put("repo/node_modules/y/z.test.js");
  // node_modules is left out by the walk, so only the file under tests/ and the one named
  // *.test.ts count.
  EXPECT_EQ(count_test_files(root_ / "repo"), 2);

  // Of the eleven files added below, eight count: c.txt has no source extension, and files under
  // dist/ and build/ are left out even inside src/ and tests/.
  put("repo/tests/b.js");
  put("repo/tests/c.txt");
  put("repo/test/d.ts");
  put("repo/__tests__/e.tsx");
  put("repo/src/deep/er/f.spec.js");
  put("repo/src/dist/g.test.js");
  put("repo/tests/build/h.py");
  put("repo/test_top.py");
  put("repo/top_test.py");
  put("repo/top.spec.rb");
  put("repo/lib/i.test.js");  // not a test folder, but a test by its name
  // A folder link back to the repository; a count of exactly 10 shows the walk does not descend
  // through it a second time.
  fs::create_directory_symlink(root_ / "repo", root_ / "repo/tests/loop");
  EXPECT_EQ(count_test_files(root_ / "repo"), 10);
}

TEST_F(Readings, CountsTestFilesByCommonConventions) {
  // Each counts, by a name pattern or as a source file below a test folder, as helpers.ts does
  // under __tests__ with no test-like name.
  const char* tests[] = {
      "packages/a/__tests__/x.spec.ts",
      "packages/b/__tests__/helpers.ts",
      "packages/b/__tests__/view.tsx",
      "tokio/tests/io.rs",
      "tokio/src/sync/tests/mutex.rs",
      "src/lexer_test.cc",
      "src/parser_test.cpp",
      "pkg/router_test.go",
      "crates/x/src/lib_test.rs",
      "app/test_models.py",
      "app/models_test.py",
      "tests/test_both_rules.py",
      "src/test/java/com/acme/ATest.java",
      "src/test/kotlin/BTest.kt",
      "spec/models/user_spec.rb",
      "test/unit/t.c",
      "web/x.test.tsx",
  };
  // None count: some have no source extension or a name that matches no rule, and others lie in
  // hidden, dependency, build or output folders the walk leaves out.
  const char* others[] = {
      "src/test/resources/application.properties",  // not source
      "tests/data.json",
      "tests/README.md",
      "include/tests/helpers.h",
      "src/contest.rs",
      "testing/a.go",
      "tests/.hidden.py",
      "packages/a/__tests__/__snapshots__/x.spec.ts.snap",  // written by the test run
      ".venv/lib/python3.11/site-packages/pkg/tests/test_a.py",
      "venv/lib/pkg/tests/test_b.py",
      "target/debug/build/out/gen_test.rs",
      "vendor/gems/x/spec/a_spec.rb",
      "node_modules/y/z.test.js",
      "packages/a/dist/a.test.js",
      "build/b_test.cc",
  };
  for (const char* f : tests) put(fs::path("repo") / f);
  for (const char* f : others) put(fs::path("repo") / f);
  // Any path counted wrongly on either side changes the total and fails.
  EXPECT_EQ(count_test_files(root_ / "repo"), static_cast<int>(std::size(tests)));
}

TEST_F(Readings, TestCountStopsAtTheEntryLimit) {
  // With the default entry limit all 30 are found.
  for (int i = 0; i < 30; ++i) put("repo/tests/t" + std::to_string(i) + ".py");
  EXPECT_EQ(count_test_files(root_ / "repo"), 30);
  // The "tests" folder is the first entry read, then nine of its files.
  EXPECT_EQ(count_test_files(root_ / "repo", 10), 9);
}

TEST_F(Readings, AutoRunTasks) {
  // A "tasks" value that is an object, a top-level array and text that is not JSON all give false;
  // the last case keeps "//" inside a string while its real comments and trailing commas are
  // stripped.
  const std::pair<std::string, bool> cases[] = {
      {R"({"tasks":[{"label":"a"},{"runOptions":{"runOn":"folderOpen"}}]})", true},
      {R"({"tasks":[{"runOn":"folderOpen"}]})", true},
      {R"({"tasks":[{"runOptions":{"runOn":"default"}}]})", false},
      {R"({"tasks":{"runOn":"folderOpen"}})", false},
      {"[1, 2]", false},
      {"not json", false},
      // The editor's own format: comments and trailing commas.
      {"{\n  // start the watcher\n  \"tasks\": [\n    {\"label\": \"w // not a comment\",\n"
       "     /* opens */ \"runOptions\": {\"runOn\": \"folderOpen\"},},\n  ],\n}",
       true},
  };
  for (const auto& [text, expected] : cases) {
    // The same file is overwritten for each case.
    put("repo/.vscode/tasks.json", text);
    EXPECT_EQ(has_auto_run_tasks(root_ / "repo"), expected) << text;
  }
  // A folder without .vscode/tasks.json gives false.
  EXPECT_FALSE(has_auto_run_tasks(dir("empty")));
}

}  // namespace
}  // namespace ostrel
