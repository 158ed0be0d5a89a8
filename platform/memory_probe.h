#pragma once
// Memory figures for the dashboard: the resident memory of a few named applications (the desktop
// app, a second build of it, the code editor) and how much of the machine's memory is still free.
//
// Linux reads /proc (no child process); macOS runs `ps -eo rss,comm`, `vm_stat` and
// `sysctl -n hw.memsize`. One sample is cheap enough to take for every snapshot (bench/memory_bench)
// and keeps no state, so samples may be taken from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The applications reported, in this order, by the names the dashboard shows.
inline const std::vector<std::string> kMemoryAppNames = {"Ostrel", "Ostrel 2", "Cursor"};

struct AppMemory {
  std::string name;  // one of kMemoryAppNames
  double kib = 0;    // resident memory of all its processes, 0 when none runs
};

struct MemorySample {
  std::vector<AppMemory> apps;              // every name of kMemoryAppNames, in order
  std::optional<double> system_free_pct;    // 0..100, nullopt when it cannot be determined
  std::optional<std::string> apps_error;    // why the process list was cut short
  std::optional<std::string> system_error;  // why the free share is unknown
};

class MemoryProbe {
 public:
  virtual ~MemoryProbe() = default;
  virtual MemorySample sample() = 0;
};

// Reads <proc_root>/<pid>/stat of every process and <proc_root>/meminfo ("MemAvailable").
// Processes by name: "ostrel", "ostrel2", "cursor"; WebKit helper processes started by the
// desktop app count for it (its web view is part of it).
std::unique_ptr<MemoryProbe> make_proc_memory_probe(std::filesystem::path proc_root = "/proc");
// `ps -eo rss,comm` (lines containing "Ostrel.app", "Ostrel2.app", "Cursor.app"), `vm_stat` for
// free plus inactive pages and `sysctl -n hw.memsize`, found on PATH.
std::unique_ptr<MemoryProbe> make_command_memory_probe();
// The backend for this operating system.
std::unique_ptr<MemoryProbe> make_memory_probe();

// The command backend's readers, for its tests: KiB per application from `ps -eo rss,comm`, and
// the free percentage from `vm_stat` text and the physical memory in bytes.
std::vector<AppMemory> sum_ps_rss(const std::string& ps_output);
std::optional<double> vm_stat_free_pct(const std::string& vm_stat_output, double memsize_bytes);

}  // namespace ostrel
