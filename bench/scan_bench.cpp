// Times the watcher's full scan over a home folder made by gen_home.py.
// Usage: scan_bench CONFIG_FILE RUNS  (HOME must be the synthetic home)
// Prints "repos <n>" and "scan_seconds <median of RUNS>" on standard output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "watcher/scanning/scanning_service.h"
#include "watcher/varnholt_service.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scan_bench CONFIG_FILE RUNS\n");
    return 2;
  }
  ostrel::VarnholtService service(ostrel::make_platform(), {}, std::filesystem::path(argv[1]));
  ostrel::install_scanning(service);
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    service.full_scan();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("repos %zu\n", service.projects()->size());
  std::printf("scan_seconds %.4f\n", times[times.size() / 2]);
  return 0;
}
