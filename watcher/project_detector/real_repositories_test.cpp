// Project detection on skeletons of real public repositories (testdata/README.md). The expected
// values are what a developer who knows these projects would say, checked against their files.
#include "core/process.h"
#include "platform/finder_tags.h"
#include "watcher/project_detector/detector_test_util.h"
#include "watcher/project_detector/scan.h"

namespace ostrel {
namespace {

class NoTags : public FinderTags {
 public:
  std::vector<std::string> get(const fs::path&) override { return {}; }
  bool set(const fs::path&, const std::vector<std::string>&) override { return true; }
};

using RealRepositories = testing_support::ScratchDir;

TEST_F(RealRepositories, DescriptionTechStackAndTests) {
  const fs::path archive = fs::path(OSTREL_DETECTOR_TESTDATA) / "real_repositories.tar.gz";
  ProcessOptions tar;
  tar.argv = {"tar", "-xzf", archive.string(), "-C", root_.string()};
  auto untar = run_process(tar);
  ASSERT_TRUE(untar.ok()) << untar.error << untar.err;

  struct Case {
    const char* folder;
    const char* description;
    std::vector<std::string> tech_stack;
    int test_count;
  };
  const Case cases[] = {
      // Readme.md is not README.md on a case-sensitive disk: the package's description.
      {"expressjs+express",
       "Fast, unopinionated, minimalist web framework",
       {"Express", "GitHub Actions", "Node.js"},
       91},                                                                  // test/**/*.js
      {"gin-gonic+gin", "Gin Web Framework", {"GitHub Actions", "Go"}, 40},  // *_test.go
      // src/getopt.c is C beside the C++.
      {"ninja-build+ninja", "Ninja", {"C", "C++", "CMake", "GitHub Actions"}, 33},
      // A logo whose alt text names the project, then badges and a table of contents.
      {"nlohmann+json",
       "JSON for Modern C++",
       {"Bazel", "C++", "CMake", "GitHub Actions", "Meson", "Swift"},
       169},  // tests/**/*.cpp, with the vendored fuzzer's tests
      {"pallets+flask", "Flask", {"GitHub Actions", "Python"}, 48},  // under an HTML banner
      {"spring-projects+spring-petclinic",
       "Spring PetClinic Sample Application",
       {"GitHub Actions", "Gradle", "Java", "Maven"},
       17},                                                                     // src/test/java
      {"tokio-rs+tokio", "Tokio", {"GitHub Actions", "Netlify", "Rust"}, 288},  // */tests/*.rs
      {"vuejs+core",
       "vuejs/core",
       {"GitHub Actions", "Netlify", "Node.js", "Rollup", "TypeScript", "Vitest", "pnpm"},
       207},  // packages/*/__tests__/*.spec.ts, snapshots left out
  };
  NoTags tags;
  ScanProjectOptions options;
  options.tags = &tags;
  options.standards = std::vector<Standard>{};
  for (const auto& c : cases) {
    auto r = scan_project(root_ / c.folder, options);
    ASSERT_TRUE(r) << c.folder;
    EXPECT_EQ((*r)["raison_detre"], c.description) << c.folder;
    EXPECT_EQ((*r)["tech_stack"], ojson(c.tech_stack)) << c.folder;
    EXPECT_EQ((*r)["test_count"], c.test_count) << c.folder;
  }
}

}  // namespace
}  // namespace ostrel
