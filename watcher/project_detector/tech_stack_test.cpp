/*
 * Builds one scratch repository per case, named repo0, repo1 and so on, writes that case's files
 * into it, and compares detect_tech_stack's result with the expected names in character-code
 * order.
 */
#include "watcher/project_detector/tech_stack.h"

#include "watcher/project_detector/detector_test_util.h"

namespace ostrel {
namespace {

using TechStack = testing_support::ScratchDir;
using Names = std::vector<std::string>;

TEST_F(TechStack, Rules) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    Names expected;
  };
  // An empty file list gives no names. C++ sources under node_modules, build or .ccls are not
  // counted. Neither is a file three folders down such as a/b/c/too_deep.c. A plain file named
  // .github/workflows does not count as the workflows folder.
  const std::vector<Case> cases = {
      {{{"package.json", R"({"dependencies":{"react":"1","typescript":"5"}})"},
        {"yarn.lock", ""},
        {"tsconfig.json", "{}"}},
       {"Node.js", "React", "TypeScript", "Yarn"}},
      {{{"requirements.txt", ""}, {"conftest.py", ""}}, {"Python", "pytest"}},
      {{{"App.xcodeproj/project.pbxproj", ""}}, {"macOS"}},
      {{{"manifest.json", R"({"name":"x"})"}}, {}},
      {{{"manifest.json", R"({"manifest_version":3})"}}, {"Browser Extension"}},
      {{}, {}},
      {{{"package.json", R"({"scripts":{"next":"x"},"devDependencies":{"tailwindcss":"3"}})"},
        {"package-lock.json", "{}"},
        {"Dockerfile", ""},
        {".github/workflows/ci.yml", ""},
        {"vite.config.ts", ""}},
       {"Docker", "GitHub Actions", "Next.js", "Node.js", "Tailwind", "Vite", "npm"}},
      {{{"a.py", "print(1)"}, {"b.py", "import EventKit"}, {"pyproject.toml", ""}},
       {"EventKit", "Python"}},
      {{{"package.json", "\xff\xfe\"vue\""}}, {"Node.js"}},  // not UTF-8: no package words
      {{{".github/workflows", ""}}, {}},                     // a file, not a folder
      // Compiled languages by their sources near the top, build tools by their files.
      {{{"CMakeLists.txt", ""}, {"src/lib/lexer.cc", ""}}, {"C++", "CMake"}},
      {{{"include/acme/acme.hpp", ""}}, {"C++"}},
      {{{"src/getopt.c", ""},
        {"node_modules/n/x.cpp", ""},
        {"build/gen.cpp", ""},
        {".ccls/y.cc", ""}},
       {"C"}},
      {{{"meson.build", ""}, {"a/b/c/too_deep.c", ""}}, {"Meson"}},
      {{{"pom.xml", ""}, {"build.gradle", ""}, {"settings.gradle", ""}},
       {"Gradle", "Java", "Maven"}},
      {{{"settings.gradle.kts", ""}, {"src/main/kotlin/App.kt", ""}}, {"Gradle", "Java", "Kotlin"}},
      {{{"Tool.kt", ""}}, {"Kotlin"}},
      {{{"App.sln", ""}, {"WORKSPACE", ""}}, {".NET", "Bazel"}},
      {{{"Lib.csproj", ""},
        {"Package.swift", ""},
        {"deno.json", ""},
        {"MODULE.bazel", ""},
        {"flake.nix", ""},
        {"build.zig", ""},
        {"mix.exs", ""},
        {"pubspec.yaml", ""}},
       {".NET", "Bazel", "Dart", "Deno", "Elixir", "Nix", "Swift", "Zig"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh folder per case keeps the files of earlier cases out of later results.
    std::string repo = "repo" + std::to_string(n++);
    dir(repo);
    // put creates any subfolders a nested name needs, such as src/lib for src/lib/lexer.cc.
    for (const auto& [name, text] : c.files) put(fs::path(repo) / name, text);
    // The folder name is printed on failure to show which case broke.
    EXPECT_EQ(detect_tech_stack(root_ / repo), c.expected) << repo;
  }
}

}  // namespace
}  // namespace ostrel
