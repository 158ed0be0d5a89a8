// One search over 1,000 repositories and 20,000 tasks, as the watcher answers `search` (goal: under
// 50 ms per query), and the cost of building that index from texts already read.
// Run: search_bench [google benchmark flags].
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "watcher/search/search_index.h"

namespace {

using ostrel::SearchIndex;

// The 1,000 repositories with 20 tasks each give the 20,000 tasks searched; repositories are
// grouped four to a project folder through r / 4, so repo-0 to repo-3 share group-0.
constexpr int kRepositories = 1000;
constexpr int kTasksPerRepository = 20;

// Forty words; "login", "receipt" and "timeout" are among them, so those queries find matches,
// while "zebra" is not, so that query finds none.
const std::vector<std::string> kWords = {
    "login",  "page",    "crash",   "cache",  "report",   "export",   "import",  "user",
    "button", "layout",  "sync",    "retry",  "upload",   "image",    "invoice", "search",
    "filter", "sort",    "theme",   "dark",   "mode",     "mobile",   "email",   "receipt",
    "token",  "refresh", "timeout", "memory", "leak",     "render",   "table",   "column",
    "error",  "message", "toast",   "dialog", "shortcut", "keyboard", "focus",   "scroll"};

// Picks each word uniformly from kWords and joins them with single spaces. The first letter is
// upper-cased by shifting it, which works because every word starts with a lowercase ASCII letter;
// callers pass at least one word, since out[0] is indexed.
std::string sentence(std::mt19937& rng, int words) {
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[pick(rng)];
  }
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

SearchIndex make_index() {
  // The fixed seed makes every build produce the same texts, so match counts and timings compare
  // across runs.
  std::mt19937 rng(42);
  SearchIndex index;
  for (int r = 0; r < kRepositories; ++r) {
    const std::string name = "repo-" + std::to_string(r);
    const std::string path = "/home/u/Projects/group-" + std::to_string(r / 4) + "/" + name;
    const std::string project = "/home/u/Projects/group-" + std::to_string(r / 4);
    // The value add_repository returns is handed to each of this repository's tasks below.
    auto at = index.add_repository({path,
                                    name,
                                    path,
                                    sentence(rng, 10),
                                    {"TypeScript", "Vue"},
                                    project,
                                    "group-" + std::to_string(r / 4),
                                    project});
    for (int t = 0; t < kTasksPerRepository; ++t) {
      index.add_task({sentence(rng, 6), sentence(rng, 14),
                      path + "/.in/refined/task-" + std::to_string(t) + ".md", "refined", "refined",
                      "now", at});
    }
  }
  return index;
}

// Built once on first use and shared by every search benchmark, so building the index is never
// part of a search timing.
const SearchIndex& shared_index() {
  static const SearchIndex index = make_index();
  return index;
}

void BM_Search(benchmark::State& state, const char* query) {
  const SearchIndex& index = shared_index();
  std::size_t total = 0;
  for (auto _ : state) {
    // Only the last iteration's total is kept; it is reported as the "matches" counter.
    auto result = index.search(query, ostrel::kDefaultSearchLimit);
    total = result.total;
    benchmark::DoNotOptimize(result);
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK_CAPTURE(BM_Search, one_common_word, "login")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_words, "receipt timeout")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match, "zebra")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, one_letter, "e")->Unit(benchmark::kMillisecond);

void BM_BuildFromTexts(benchmark::State& state) {
  // Times everything make_index does, including generating the random sentences, not only the
  // insertions.
  for (auto _ : state) benchmark::DoNotOptimize(make_index());
}
BENCHMARK(BM_BuildFromTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
