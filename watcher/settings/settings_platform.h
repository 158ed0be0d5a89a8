#pragma once
// What the settings handlers need from the machine, and where they find their files. Tests point
// the folders at a temporary home and service folder.
#include <filesystem>
#include <memory>

#include "platform/memory_probe.h"
#include "platform/process_finder.h"
#include "platform/service_manager.h"
#include "watcher/dispatcher.h"

namespace ostrel {

class VarnholtService;

struct SettingsPlatform {
  ServiceManager& services;
  MemoryProbe& memory;
  const ProcessFinder& processes;
  std::filesystem::path home;            // ~/.ostrel-config.json, ~/ostrel.log
  std::filesystem::path service_folder;  // scripts/, the benchmark file, _docs/feedback
};

// The handlers of the message table: each with this machine's platform objects, the home folder
// and the service folder.
HandlerResult handle_get_settings(const ojson& request, RequestContext& ctx);
HandlerResult handle_save_settings(const ojson& request, RequestContext& ctx);
HandlerResult handle_service_control(const ojson& request, RequestContext& ctx);
HandlerResult handle_get_benchmark_data(const ojson& request, RequestContext& ctx);
HandlerResult handle_run_benchmark(const ojson& request, RequestContext& ctx);
HandlerResult handle_submit_feedback(const ojson& request, RequestContext& ctx);

// The `memory_stats` snapshot source. Called once, before the first scan.
void install_settings(VarnholtService& service);

}  // namespace ostrel
