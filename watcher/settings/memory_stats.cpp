/*
 * Turns a memory sample into the JSON object that updates carry. It logs any failed part, skips
 * applications with no resident memory, and rounds figures to one decimal.
 */
#include "watcher/settings/memory_stats.h"

#include <cmath>

#include "core/log.h"

namespace ostrel {

namespace {

double one_decimal(double v) {
  // Rounds halves away from zero: 17.25 becomes 172.5, then 173, then 17.3.
  return std::round(v * 10.0) / 10.0;
}

const char* level_of(double mb) {
  // The thresholds are strict and take the unrounded value: exactly 2048 MiB is amber and exactly
  // 1024 is green.
  if (mb > 2048) return "red";
  if (mb > 1024) return "amber";
  return "green";
}

}  // namespace

ojson memory_stats_object(const MemorySample& sample) {
  if (sample.apps_error) log_message(LogLevel::debug, "Memory stats error: " + *sample.apps_error);
  if (sample.system_error)
    log_message(LogLevel::debug, "System memory stats error: " + *sample.system_error);
  ojson processes = ojson::array();
  for (const auto& app : sample.apps) {
    if (app.kib <= 0) continue;
    double mb = app.kib / 1024.0;
    processes.push_back({{"name", app.name}, {"mb", one_decimal(mb)}, {"level", level_of(mb)}});
  }
  ojson stats = ojson::object();
  stats["processes"] = std::move(processes);
  stats["system_free_pct"] =
      sample.system_free_pct ? ojson(one_decimal(*sample.system_free_pct)) : ojson(nullptr);
  return stats;
}

}  // namespace ostrel
