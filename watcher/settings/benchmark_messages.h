#pragma once
// "get_benchmark_data" and "run_benchmark". Results are the list in .ostrel-benchmarks.json in the
// service folder; the benchmarks that may be run are named in scripts/benchmarks.json there, which
// maps each name to a program in scripts/ ({"pipeline": "pipeline-benchmark"}). A client names a
// benchmark, never a path.
#include "watcher/dispatcher.h"
#include "watcher/settings/settings_platform.h"

namespace ostrel {

HandlerResult handle_get_benchmark_data(const ojson& request, SettingsPlatform& platform);
// Blocking: runs the benchmark for up to 150 seconds. `name` defaults to "pipeline".
HandlerResult handle_run_benchmark(const ojson& request, SettingsPlatform& platform);

}  // namespace ostrel
