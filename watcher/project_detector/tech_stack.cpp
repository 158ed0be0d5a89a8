#include "watcher/project_detector/tech_stack.h"

#include <initializer_list>
#include <set>
#include <string_view>

#include "watcher/project_detector/detector_io.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

struct FileRule {
  const char* name;
  std::initializer_list<const char*> files;  // any of them
};

const FileRule kFileRules[] = {
    {"Node.js", {"package.json"}},
    {"npm", {"package-lock.json"}},
    {"Yarn", {"yarn.lock"}},
    {"pnpm", {"pnpm-lock.yaml"}},
    {"Bun", {"bun.lockb"}},
    {"Python", {"requirements.txt", "pyproject.toml"}},
    {"Pipenv", {"Pipfile"}},
    {"Poetry", {"poetry.lock"}},
    {"Ruby", {"Gemfile"}},
    {"Rust", {"Cargo.toml"}},
    {"Go", {"go.mod"}},
    {"PHP", {"composer.json"}},
    {"Jekyll", {"_config.yml"}},
    {"Gatsby", {"gatsby-config.js"}},
    {"Astro", {"astro.config.mjs"}},
    {"Eleventy", {".eleventy.js"}},
    {"Webpack", {"webpack.config.js"}},
    {"Vite", {"vite.config.js", "vite.config.ts"}},
    {"Rollup", {"rollup.config.js"}},
    {"TypeScript", {"tsconfig.json"}},
    {"Jest", {"jest.config.js", "jest.config.ts"}},
    {"Vitest", {"vitest.config.js", "vitest.config.ts"}},
    {"Playwright", {"playwright.config.ts"}},
    {"Cypress", {"cypress.config.js"}},
    {"pytest", {"pytest.ini", "conftest.py"}},
    {"Tailwind", {"tailwind.config.js", "tailwind.config.ts"}},
    {"Prisma", {"schema.prisma"}},
    {"Netlify", {"netlify.toml"}},
    {"Vercel", {"vercel.json"}},
    {"Docker", {"Dockerfile"}},
    {"macOS", {"Info.plist"}},
};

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

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<std::string> detect_tech_stack(const fs::path& repo) {
  std::set<std::string> names;
  for (const auto& rule : kFileRules) {
    for (const char* file : rule.files) {
      if (detector::exists(repo / file)) {
        names.insert(rule.name);
        break;
      }
    }
  }

  if (detector::exists(repo / "package.json")) {
    if (auto text = detector::read_utf8(repo / "package.json", detector::kLargeFileLimit)) {
      for (const auto& w : kPackageWords) {
        if (text->find(w.quoted) != std::string::npos) names.insert(w.name);
      }
    }
  }
  if (detector::exists(repo / "manifest.json")) {
    auto text = detector::read_utf8(repo / "manifest.json", detector::kSmallFileLimit);
    if (text && text->find("manifest_version") != std::string::npos) {
      names.insert("Browser Extension");
    }
  }
  if (detector::is_dir(repo / ".github" / "workflows")) names.insert("GitHub Actions");

  bool found_event_kit = false;
  for (const auto& entry : detector::list_dir(repo)) {
    std::string name = entry.filename().string();
    if (ends_with(name, ".xcodeproj") || ends_with(name, ".xcworkspace")) names.insert("macOS");
    if (!found_event_kit && ends_with(name, ".py") && detector::is_file(entry)) {
      auto text = detector::read_utf8(entry, detector::kLargeFileLimit);
      if (text && text->find("EventKit") != std::string::npos) {
        names.insert("EventKit");
        found_event_kit = true;
      }
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace ostrel
