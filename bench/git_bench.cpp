// Times reading the git fields of many repositories through the watcher's cache, as the service
// uses it: a cold pass (empty cache, before the file watcher runs), one pass that checks every
// stored state by all entries once the watcher runs (file events trusted), then warm passes after a
// new file was written in a few repositories before each.
// Usage: git_bench REPO_LIST RUNS CHANGED COUNTS_FILE
//   REPO_LIST    one repository folder per line
//   CHANGED      repositories changed (a file rewritten in the work tree) before each warm pass
//   COUNTS_FILE  receives "changed<TAB>path" per repository after the last pass
// Prints "repos", "cold_seconds", "check_seconds", "warm_seconds" (medians of RUNS, the check
// once), "warm_reads" (fresh reads in the last warm pass) and "cold_rss_growth_mb" (resident
// memory after the last cold pass minus after the first: each pass drops its cache, so anything
// above zero is memory the reads lost) on standard output.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "watcher/project_detector/git_state_cache.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double pass(ostrel::GitStateCache& cache, const std::vector<std::string>& repos) {
  const auto start = Clock::now();
  for (const std::string& r : repos) cache.get(r);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: git_bench REPO_LIST RUNS CHANGED COUNTS_FILE\n");
    return 2;
  }
  std::vector<std::string> repos;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) repos.push_back(line);
  }
  if (repos.empty()) return 2;
  const int runs = std::max(1, std::atoi(argv[2]));
  const std::size_t changed = static_cast<std::size_t>(std::max(0, std::atoi(argv[3])));

  std::vector<double> cold, warm;
  std::size_t warm_reads = 0;
  ostrel::GitStateCache cache;
  double first_cold_mb = 0;
  for (int run = 0; run < runs; ++run) {
    {
      ostrel::GitStateCache fresh;
      cold.push_back(pass(fresh, repos));
    }
    if (run == 0) first_cold_mb = resident_mb();
  }
  const double cold_growth_mb = resident_mb() - first_cold_mb;
  pass(cache, repos);
  cache.trust_file_events(true);
  const double check = pass(cache, repos);
  for (int run = 0; run < runs; ++run) {
    // A different few repositories each time, spread over the list.
    for (std::size_t k = 0; k < changed; ++k) {
      const std::string& r =
          repos[(k * repos.size() / std::max<std::size_t>(changed, 1) + run) % repos.size()];
      std::ofstream(r + "/src/module03/new_" + std::to_string(::getpid()) + "_" +
                    std::to_string(run) + ".py")
          << "# new\n";
    }
    const std::size_t before = cache.reads();
    warm.push_back(pass(cache, repos));
    warm_reads = cache.reads() - before;
  }

  std::ofstream counts(argv[4]);
  for (const std::string& r : repos) counts << cache.get(r).changed << "\t" << r << "\n";
  std::printf("repos %zu\n", repos.size());
  std::printf("cold_seconds %.4f\n", median(cold));
  std::printf("check_seconds %.4f\n", check);
  std::printf("warm_seconds %.4f\n", median(warm));
  std::printf("warm_reads %zu\n", warm_reads);
  std::printf("cold_rss_growth_mb %.1f\n", cold_growth_mb);
  return 0;
}
