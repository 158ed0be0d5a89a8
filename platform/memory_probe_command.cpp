// Memory figures from `ps`, `vm_stat` and `sysctl`, as macOS offers them.
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "core/process.h"
#include "platform/memory_probe.h"

namespace ostrel {

namespace {

// The time limit for each command. sample() runs three of them in turn.
constexpr std::chrono::milliseconds kCommandLimit{5000};

// The text each application's lines contain, in kMemoryAppNames order.
const char* const kBundleNames[] = {"Ostrel.app", "Ostrel2.app", "Cursor.app"};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The last whole number on a line, or -1.
double last_number(const std::string& line) {
  // Example: "Pages free:  12345." gives 12345, and a line with no digits gives -1. Decimals are
  // split, so "1.5" gives 5.
  double found = -1;
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::isdigit(static_cast<unsigned char>(line[i]))) {
      std::size_t j = i;
      while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
      found = std::strtod(line.substr(i, j - i).c_str(), nullptr);
      i = j;
    } else {
      ++i;
    }
  }
  return found;
}

ProcessResult run(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = kCommandLimit;
  return run_process(options);
}

std::string failure(const std::string& what, const ProcessResult& r) {
  if (r.timed_out) return what + " timed out";
  // Produces messages such as "ps timed out" or "ps exited with status 1".
  if (!r.started) return what + ": " + (r.error.empty() ? "could not be run" : r.error);
  return what + " exited with status " + std::to_string(r.exit_code);
}

class CommandMemoryProbe : public MemoryProbe {
 public:
  MemorySample sample() override {
    MemorySample s;
    ProcessResult ps = run({"ps", "-eo", "rss,comm"});
    if (ps.ok()) {
      s.apps = sum_ps_rss(ps.out);
    } else {
      // Every name is still listed with 0, so apps keeps its shape when ps fails.
      for (const auto& name : kMemoryAppNames) s.apps.push_back({name, 0});
      s.apps_error = failure("ps", ps);
    }
    ProcessResult vm = run({"vm_stat"});
    // Both commands run even when vm_stat has already failed, and only the first failure is
    // reported.
    ProcessResult mem = run({"sysctl", "-n", "hw.memsize"});
    if (!vm.ok()) {
      s.system_error = failure("vm_stat", vm);
    } else if (!mem.ok()) {
      s.system_error = failure("sysctl", mem);
    } else {
      // strtod on unparsable sysctl output gives 0, which vm_stat_free_pct turns into nullopt.
      s.system_free_pct = vm_stat_free_pct(vm.out, std::strtod(mem.out.c_str(), nullptr));
      if (!s.system_free_pct) s.system_error = "vm_stat or hw.memsize not understood";
    }
    return s;
  }
};

}  // namespace

std::vector<AppMemory> sum_ps_rss(const std::string& ps_output) {
  std::vector<AppMemory> apps;
  for (const auto& name : kMemoryAppNames) apps.push_back({name, 0});
  std::istringstream lines(ps_output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string first;
    // Only lines whose first field is a plain number are read, which skips the "RSS COMM" header.
    if (!(fields >> first) || first.find_first_not_of("0123456789") != std::string::npos) continue;
    double kib = std::strtod(first.c_str(), nullptr);
    // A line that matches several bundle names counts toward each of them, and all lines for one
    // app are summed.
    for (std::size_t i = 0; i < apps.size(); ++i)
      if (line.find(kBundleNames[i]) != std::string::npos) apps[i].kib += kib;
  }
  return apps;
}

std::optional<double> vm_stat_free_pct(const std::string& vm_stat_output, double memsize_bytes) {
  // 16384 is used when no page size line is found.
  double page_size = 16384, free_pages = -1, inactive_pages = -1;
  std::istringstream lines(vm_stat_output);
  for (std::string line; std::getline(lines, line);) {
    if (lower(line).find("page size") != std::string::npos) {
      double n = last_number(line);
      if (n > 0) page_size = n;
    } else if (line.starts_with("Pages free:")) {
      free_pages = last_number(line);
    } else if (line.starts_with("Pages inactive:")) {
      inactive_pages = last_number(line);
    }
  }
  if (free_pages < 0 || inactive_pages < 0 || memsize_bytes <= 0) return std::nullopt;
  // Example: 100000 free and 50000 inactive pages of 16384 bytes on 17179869184 bytes give 150000
  // × 16384 / 17179869184 × 100 ≈ 14.3.
  return (free_pages + inactive_pages) * page_size / memsize_bytes * 100.0;
}

std::unique_ptr<MemoryProbe> make_command_memory_probe() {
  return std::make_unique<CommandMemoryProbe>();
}

}  // namespace ostrel
