/*
 * Works out which technologies a repository uses by testing a fixed table of rules, each a list of
 * markers, against the repository folder, then adding library names found quoted in its
 * package.json. A Folder wraps the repository and makes its listings of the top level, and of
 * files down to two levels, only when a marker first asks, so each listing is made at most once
 * per call. A rule is met by its first matching marker. Names are gathered in a set, so they come
 * out deduplicated and sorted by character code.
 */
#include "watcher/project_detector/tech_stack.h"

#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>

#include "core/glob.h"
#include "watcher/project_detector/detector_io.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// One way a repository shows that it uses a technology.
struct Marker {
  // path_exists accepts a file or a folder, which suits markers like Cargo.toml; folder_exists
  // refuses a file of the same name, as with .github/workflows.
  enum Kind {
    path_exists,    // a file or folder at this path exists
    folder_exists,  // a folder at this path exists
    top_name,       // an entry at the top has a name matching the pattern
    top_file_text,  // a file at the top with a name matching the pattern holds the text
    nearby_file,    // a file matching the pattern at the top or up to two folder levels down
  };
  Kind kind;
  std::string_view pattern;
  std::string_view text = {};
};

// Short builders keep each rule in kRules on one line; the text field stays empty except for
// containing.
constexpr Marker entry(std::string_view path) {
  return {Marker::path_exists, path};
}
constexpr Marker folder(std::string_view path) {
  return {Marker::folder_exists, path};
}
constexpr Marker named(std::string_view pattern) {
  return {Marker::top_name, pattern};
}
constexpr Marker containing(std::string_view pattern, std::string_view text) {
  return {Marker::top_file_text, pattern, text};
}
constexpr Marker source(std::string_view pattern) {
  return {Marker::nearby_file, pattern};
}

struct Rule {
  const char* name;
  std::initializer_list<Marker> markers;  // any of them
};

// Rules are tested in table order, but the output is sorted, so order here does not affect the
// result. One file can meet several rules, as pom.xml gives both Java and Maven. A name such as
// TypeScript, Tailwind or Prisma can also come from kPackageWords, and the set keeps one copy.
const Rule kRules[] = {
    {"Node.js", {entry("package.json")}},
    {"npm", {entry("package-lock.json")}},
    {"Yarn", {entry("yarn.lock")}},
    {"pnpm", {entry("pnpm-lock.yaml")}},
    {"Bun", {entry("bun.lockb")}},
    {"Deno", {entry("deno.json"), entry("deno.jsonc")}},
    {"Python", {entry("requirements.txt"), entry("pyproject.toml")}},
    {"Pipenv", {entry("Pipfile")}},
    {"Poetry", {entry("poetry.lock")}},
    {"Ruby", {entry("Gemfile")}},
    {"Rust", {entry("Cargo.toml")}},
    {"Go", {entry("go.mod")}},
    {"PHP", {entry("composer.json")}},
    {"C++", {source("*.cpp"), source("*.cc"), source("*.cxx"), source("*.hpp")}},
    {"C", {source("*.c")}},
    {"CMake", {entry("CMakeLists.txt")}},
    {"Meson", {entry("meson.build")}},
    {"Bazel", {entry("MODULE.bazel"), entry("WORKSPACE"), entry("WORKSPACE.bazel")}},
    {"Java",
     {entry("pom.xml"), entry("build.gradle"), entry("build.gradle.kts"),
      named("settings.gradle*")}},
    {"Maven", {entry("pom.xml")}},
    {"Gradle", {entry("build.gradle"), entry("build.gradle.kts"), named("settings.gradle*")}},
    {"Kotlin", {named("*.kt"), entry("src/main/kotlin")}},
    {".NET", {named("*.sln"), named("*.csproj")}},
    {"Swift", {entry("Package.swift")}},
    {"Zig", {entry("build.zig")}},
    {"Elixir", {entry("mix.exs")}},
    {"Dart", {entry("pubspec.yaml")}},
    {"Nix", {entry("flake.nix")}},
    {"Jekyll", {entry("_config.yml")}},
    {"Gatsby", {entry("gatsby-config.js")}},
    {"Astro", {entry("astro.config.mjs")}},
    {"Eleventy", {entry(".eleventy.js")}},
    {"Webpack", {entry("webpack.config.js")}},
    {"Vite", {entry("vite.config.js"), entry("vite.config.ts")}},
    {"Rollup", {entry("rollup.config.js")}},
    {"TypeScript", {entry("tsconfig.json")}},
    {"Jest", {entry("jest.config.js"), entry("jest.config.ts")}},
    {"Vitest", {entry("vitest.config.js"), entry("vitest.config.ts")}},
    {"Playwright", {entry("playwright.config.ts")}},
    {"Cypress", {entry("cypress.config.js")}},
    {"pytest", {entry("pytest.ini"), entry("conftest.py")}},
    {"Tailwind", {entry("tailwind.config.js"), entry("tailwind.config.ts")}},
    {"Prisma", {entry("schema.prisma")}},
    {"Browser Extension", {containing("manifest.json", "manifest_version")}},
    {"Netlify", {entry("netlify.toml")}},
    {"Vercel", {entry("vercel.json")}},
    {"Docker", {entry("Dockerfile")}},
    {"GitHub Actions", {folder(".github/workflows")}},
    {"macOS", {entry("Info.plist"), named("*.xcodeproj"), named("*.xcworkspace")}},
    {"EventKit", {containing("*.py", "EventKit")}},
};

// The quotes are part of the search text, so "react" matches only that exact quoted word and not
// "react-dom". A match anywhere in package.json counts, such as a script named next.
struct PackageWord {
  const char* quoted;
  const char* name;
};

const PackageWord kPackageWords[] = {
    {"\"react\"", "React"},
    {"\"vue\"", "Vue"},
    {"\"svelte\"", "Svelte"},
    {"\"next\"", "Next.js"},
    {"\"nuxt\"", "Nuxt"},
    {"\"express\"", "Express"},
    {"\"electron\"", "Electron"},
    {"\"typescript\"", "TypeScript"},
    {"\"tailwindcss\"", "Tailwind"},
    {"\"bootstrap\"", "Bootstrap"},
    {"\"prisma\"", "Prisma"},
};

// The repository folder as the markers see it; the listings are read once, when first needed.
class Folder {
 public:
  explicit Folder(fs::path repo) : repo_(std::move(repo)) {}

  // Path markers query the file system on each call; name markers run glob_match over cached bare
  // file names.
  bool has(const Marker& m) {
    switch (m.kind) {
      case Marker::path_exists:
        return detector::exists(repo_ / m.pattern);
      case Marker::folder_exists:
        return detector::is_dir(repo_ / m.pattern);
      case Marker::top_name:
        return any_of(top_names(), m.pattern);
      case Marker::top_file_text:
        return any_file_holds(m.pattern, m.text);
      case Marker::nearby_file:
        return any_of(source_names(), m.pattern);
    }
    // Reached only for a kind value outside the enum.
    return false;
  }

 private:
  static bool any_of(const std::vector<std::string>& names, std::string_view pattern) {
    for (const auto& name : names) {
      if (glob_match(pattern, name)) return true;
    }
    return false;
  }

  // Files are read one after another; the first that holds the text ends the search.
  bool any_file_holds(std::string_view pattern, std::string_view text) {
    for (const auto& name : top_names()) {
      if (!glob_match(pattern, name) || !detector::is_file(repo_ / name)) continue;
      auto content = detector::read_utf8(repo_ / name, detector::kLargeFileLimit);
      if (content && content->find(text) != std::string::npos) return true;
    }
    return false;
  }

  const std::vector<std::string>& top_names() {
    if (!top_names_) {
      // The optional is filled before listing, so an empty folder still counts as listed and is
      // not listed again.
      top_names_.emplace();
      for (const auto& p : detector::list_dir(repo_)) top_names_->push_back(p.filename().string());
    }
    return *top_names_;
  }

  // Names of the files down to two folder levels, each name once.
  const std::vector<std::string>& source_names() {
    // The walk is bounded at two folder levels and kWalkEntryLimit entries. The set drops repeated
    // names, so src/a.c and lib/a.c give one entry.
    if (!source_names_) {
      std::set<std::string> names;
      detector::walk_files(repo_, {2, detector::kWalkEntryLimit}, [&](const fs::path& relative) {
        names.insert(relative.filename().string());
        return true;
      });
      source_names_.emplace(names.begin(), names.end());
    }
    return *source_names_;
  }

  fs::path repo_;
  // Stays empty until first asked for; after that, an empty vector means the folder had no
  // entries.
  std::optional<std::vector<std::string>> top_names_;
  std::optional<std::vector<std::string>> source_names_;
};

}  // namespace

// Each rule adds its name once, on the first marker that holds. Later markers of that rule are not
// tested, which can spare a file read or a walk.
std::vector<std::string> detect_tech_stack(const fs::path& repo) {
  std::set<std::string> names;
  Folder folder(repo);
  for (const auto& rule : kRules) {
    for (const auto& marker : rule.markers) {
      if (folder.has(marker)) {
        names.insert(rule.name);
        break;
      }
    }
  }
  // If read_utf8 gives no text for package.json, as in the non-UTF-8 test, Node.js still comes
  // from the rules, only without package words.
  if (detector::exists(repo / "package.json")) {
    if (auto text = detector::read_utf8(repo / "package.json", detector::kLargeFileLimit)) {
      for (const auto& w : kPackageWords) {
        if (text->find(w.quoted) != std::string::npos) names.insert(w.name);
      }
    }
  }
  // Character-code order puts upper case before lower case, so ".NET", "Docker", "Node.js" come
  // out before "npm".
  return {names.begin(), names.end()};
}

}  // namespace ostrel
