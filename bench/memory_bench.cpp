// The cost of one memory sample, as every "update" takes it: the /proc probe over the real process
// table filled up to 300 processes, and over a synthetic /proc of 300 processes on disk.
// Run: memory_bench [google benchmark flags]. The figure to watch is the time per sample (< 5 ms).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/memory_probe.h"
#include "watcher/settings/memory_stats.h"

namespace {

namespace fs = std::filesystem;
constexpr int kProcesses = 300;

// Children that only wait, so the real process table holds kProcesses more entries.
class IdleChildren {
 public:
  explicit IdleChildren(int n) {
    for (int i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::pause();
        ::_exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~IdleChildren() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

int process_count() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    char c = e.path().filename().string()[0];
    if (c >= '0' && c <= '9') ++n;
  }
  return n;
}

void BM_SampleRealProc(benchmark::State& state) {
  IdleChildren children(std::max(0, kProcesses - process_count()));
  state.counters["processes"] = process_count();
  auto probe = ostrel::make_proc_memory_probe();
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::memory_stats_object(probe->sample()));
}
BENCHMARK(BM_SampleRealProc)->Unit(benchmark::kMillisecond);

void BM_SampleSyntheticProc(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() / ("memory-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  for (int pid = 1; pid <= kProcesses; ++pid) {
    fs::create_directories(root / std::to_string(pid));
    const char* comm = pid % 50 == 0 ? "ostrel" : pid % 7 == 0 ? "WebKitWebProces" : "worker";
    std::ofstream(root / std::to_string(pid) / "stat")
        << pid << " (" << comm << ") S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 100 123456 "
        << 1000 + pid << " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    std::ofstream(root / std::to_string(pid) / "comm") << comm << "\n";
  }
  std::ofstream(root / "meminfo") << "MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n";
  auto probe = ostrel::make_proc_memory_probe(root);
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::memory_stats_object(probe->sample()));
  fs::remove_all(root);
}
BENCHMARK(BM_SampleSyntheticProc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
