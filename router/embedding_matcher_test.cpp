/*
 * Exercises EmbeddingMatcher against a fresh temporary directory holding a filter file, a
 * registry, the vector cache and, when needed, a tiny model generated by a Python script. Because
 * that model is bag-of-words, a note shares a high similarity with the project whose words it
 * repeats. The tests cover how project texts are built, matching together with cache reuse and
 * invalidation, inclusive thresholds, and behaviour with no model. SetUp creates the directory and
 * TearDown removes it, so tests never see one another's files.
 */
#include "router/embedding_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The words the tiny model knows besides its own; a bag-of-words model makes texts that share
// words close (see router/embedding/reference_bert.py).
const char* const kWords =
    "apple,tree,pruning,harvest,garden,engine,fuel,launch,orchard,rocket,thrust,seeds";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

class EmbeddingMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array rather
    // than a literal.
    char tmpl[] = "/tmp/embedding-matcher-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // OSTREL_SOURCE_DIR locates the script in the source tree; without it the path is taken relative
  // to the working directory. The extra words give the model vocabulary for both projects.
  void make_model() {
    const char* source = std::getenv("OSTREL_SOURCE_DIR");
    ProcessOptions options;
    options.argv = {
        "/usr/bin/python3",
        (fs::path(source ? source : ".") / "router/embedding/reference_bert.py").string(),
        "make",
        (dir_ / "model").string(),
        "--bag-of-words",
        "--extra-words",
        kWords};
    options.timeout = 120s;
    ProcessResult made = run_process(options);
    ASSERT_TRUE(made.ok()) << made.err;
  }

  // Two projects: an orchard and a rocket, each known by its own word only to the rules.
  void write_projects() {
    // The rules know each project by a single word, and the registry purposes supply the rest.
    // project_paths names both, so both are routable.
    write(dir_ / "filters.yaml",
          "filters:\n"
          "  - target: orchard\n    patterns: [orchard]\n"
          "  - target: rocket\n    patterns: [rocket]\n"
          "project_paths:\n  orchard: /p/orchard\n  rocket: /p/rocket\n");
    write(dir_ / "projects.json", R"({"projects": [
        {"project_name": "orchard", "repos": [{"raison_detre": "Apple tree pruning harvest garden seeds"}]},
        {"project_name": "rocket", "repos": [{"raison_detre": "Engine fuel launch thrust"}]}]})");
  }

  // The defaults are well above the production ones, so that a note sharing no project word ("the
  // world") falls below both thresholds.
  EmbeddingMatcherOptions options(double auto_at = 0.85, double suggest_at = 0.8) {
    EmbeddingMatcherOptions o;
    o.registry_path = dir_ / "projects.json";
    o.filters_path = dir_ / "filters.yaml";
    o.auto_threshold = auto_at;
    o.suggest_threshold = suggest_at;
    o.model_dir = dir_ / "model";
    o.cache_file = dir_ / "embeddings.json";
    o.model_cache = dir_ / "downloads";
    o.source = embedding::ModelSource{"test/tiny", "http://127.0.0.1:9/none", {}};
    return o;
  }

  std::vector<std::string> cached_names() {
    ojson cache = ojson::parse(std::ifstream(dir_ / "embeddings.json"));
    std::vector<std::string> names;
    for (const ojson& e : cache) names.push_back(e["name"]);
    return names;
  }

  fs::path dir_;
};

// Traced through project_texts: _archive is skipped for its underscore, the frontmatter rule has
// no patterns, and acme's second rule replaces "invoice". "Side Project" normalises to overlap
// "side-project" and lends its purpose and tech. acme has no registry match, so its middle parts
// are empty. "Empty" has no repos and is dropped.
TEST_F(EmbeddingMatcherTest, ProjectTextsFromTargetsKeywordsAndTheRegistry) {
  const std::string rules =
      "filters:\n"
      "  - target: side-project\n    patterns: [alpha, beta]\n"
      "  - target: _archive\n    patterns: [old]\n"
      "  - target: acme\n    patterns: [invoice]\n"
      "  - match: frontmatter\n    field: project\n    target: _from_field\n"
      "  - target: acme\n    patterns: [billing, money]\n";
  write(dir_ / "projects.json", R"({"projects": [
      {"project_name": "Side Project", "repos": [{"raison_detre": "A side thing", "tech_stack": ["Go", "Rust"]}]},
      {"project_name": "Tools", "repos": [{"raison_detre": "Helper scripts", "tech_stack": []}]},
      {"project_name": "Other", "repos": [{"raison_detre": "Elsewhere"}]},
      {"project_name": "Empty", "repos": []}]})");
  using Texts = std::vector<std::pair<std::string, std::string>>;
  const Texts targets = {{"side-project", "side-project. A side thing. Go, Rust. alpha. beta"},
                         {"acme", "acme. . . billing. money"}};
  struct Case {
    std::string paths;
    Texts added;
  };
  // Side Project is covered by its target in both cases, so only Tools and Other can be added.
  const Case cases[] = {
      // With project paths only the registry projects named there are added.
      {"project_paths:\n  side-project: /a\n  acme: /b\n  Tools: /c\n",
       {{"Tools", "Tools. Helper scripts."}}},
      // Without, every registry project that no target covers.
      {"", {{"Tools", "Tools. Helper scripts."}, {"Other", "Other. Elsewhere."}}},
  };
  for (const Case& c : cases) {
    write(dir_ / "filters.yaml", rules + c.paths);
    // A new matcher is needed for each case because project_texts is built only once per matcher.
    EmbeddingMatcher matcher(options());
    Texts expected = targets;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(matcher.project_texts(), expected) << c.paths;
  }
}

TEST_F(EmbeddingMatcherTest, MatchesTheClosestProjectAndKeepsItsVectorsInTheCache) {
  make_model();
  write_projects();
  {
    EmbeddingMatcher matcher(options());
    auto answer = matcher.match("harvest.md", "seeds apple garden");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->target, "orchard");
    EXPECT_EQ(answer->confidence, "auto");
    EXPECT_EQ(answer->source, "embedding");
    EXPECT_EQ(matcher.match("launch.md", "engine fuel thrust")->target, "rocket");
    EXPECT_FALSE(matcher.match("hello.md", "the world")) << "far from both";

    std::vector<EmbeddingRanking> rankings =
        matcher.get_rankings("harvest.md", "seeds apple garden");
    ASSERT_EQ(rankings.size(), 2u);
    EXPECT_EQ(rankings[0].target, "orchard");
    EXPECT_EQ(rankings[0].confidence, "auto");
    EXPECT_EQ(rankings[1].confidence, "none");
    EXPECT_GT(rankings[0].similarity, rankings[1].similarity);
    EXPECT_DOUBLE_EQ(rankings[0].similarity, std::round(rankings[0].similarity * 1e4) / 1e4);
  }
  // The cache keeps the order of the project texts.
  ASSERT_EQ(cached_names(), (std::vector<std::string>{"orchard", "rocket"}));

  // A fresh cache is used as it is: with its names swapped, the answer swaps too.
  ojson cache = ojson::parse(std::ifstream(dir_ / "embeddings.json"));
  std::swap(cache[0]["name"], cache[1]["name"]);
  write(dir_ / "embeddings.json", cache.dump());
  EXPECT_EQ(EmbeddingMatcher(options()).match("harvest.md", "seeds apple garden")->target,
            "rocket");

  // A filter file newer than the cache has the vectors computed again.
  fs::last_write_time(dir_ / "filters.yaml", fs::file_time_type::clock::now() + 10s);
  EXPECT_EQ(EmbeddingMatcher(options()).match("harvest.md", "seeds apple garden")->target,
            "orchard");
  EXPECT_EQ(cached_names(), (std::vector<std::string>{"orchard", "rocket"}));

  // So does a cache of another model's vectors, or one that is not a cache at all.
  for (const char* broken : {R"([{"name": "rocket", "embedding": [1, 0, 0]}])", "{oops"}) {
    write(dir_ / "embeddings.json", broken);
    // The cache is set 20s ahead, which is newer than the filter file's 10s, so staleness is ruled
    // out and only read_cache's validation can reject these files. The 3-number vector fails the
    // dimension check, and "{oops" is not JSON.
    fs::last_write_time(dir_ / "embeddings.json", fs::file_time_type::clock::now() + 20s);
    EXPECT_EQ(EmbeddingMatcher(options()).match("harvest.md", "seeds apple garden")->target,
              "orchard")
        << broken;
  }
}

TEST_F(EmbeddingMatcherTest, ThresholdsAreReachedAtTheirExactValue) {
  make_model();
  write_projects();
  // The first call writes the cache, so every later matcher reads the same vectors and gets
  // exactly the same similarity.
  EmbeddingMatcher(options()).match("harvest.md", "seeds apple garden");  // writes the cache
  // The exact best similarity, from a matcher that suggests anything.
  double s =
      EmbeddingMatcher(options(2.0, -1.0)).match("harvest.md", "seeds apple garden")->similarity;
  struct Case {
    double auto_at, suggest_at;
    std::optional<std::string> confidence;
  };
  // nextafter(s, 2.0) is the next double above s, which shows that each threshold is reached at
  // exactly s and missed just above it.
  const Case cases[] = {
      {s, s, "auto"},
      {std::nextafter(s, 2.0), s, "suggest"},
      {std::nextafter(s, 2.0), std::nextafter(s, 2.0), std::nullopt},
  };
  for (const Case& c : cases) {
    auto answer = EmbeddingMatcher(options(c.auto_at, c.suggest_at))
                      .match("harvest.md", "seeds apple garden");
    EXPECT_EQ(answer ? std::optional(answer->confidence) : std::nullopt, c.confidence)
        << c.auto_at << " " << c.suggest_at;
  }
}

TEST_F(EmbeddingMatcherTest, WithoutAModelThereIsNoAnswer) {
  write_projects();
  EmbeddingMatcher matcher(options());  // the model folder does not exist
  EXPECT_FALSE(matcher.match("harvest.md", "seeds apple garden"));
  EXPECT_TRUE(matcher.get_rankings("harvest.md", "seeds apple garden").empty());
  // load_model fails before any vectors exist, so no cache file is written.
  EXPECT_FALSE(fs::exists(dir_ / "embeddings.json"));
}

}  // namespace
}  // namespace ostrel
