#pragma once
// What the settings handlers need from the machine, and where they find their files. Tests point
// the folders at a temporary home and service folder.
#include <filesystem>
#include <memory>

#include "platform/memory_probe.h"
#include "platform/service_manager.h"

namespace ostrel {

class VarnholtService;

struct SettingsPlatform {
  ServiceManager& services;
  MemoryProbe& memory;
  std::filesystem::path home;            // ~/.ostrel-config.json, ~/ostrel.log
  std::filesystem::path service_folder;  // scripts/, the benchmark file, _docs/feedback
};

// Registers the settings, service-control, benchmark and feedback messages and the `memory_stats`
// snapshot source; the handlers keep `platform` alive.
void install_settings(VarnholtService& service, std::shared_ptr<SettingsPlatform> platform);
// The same with this machine's service manager and memory probe, the home folder and the service
// folder, kept for the life of the process.
void install_settings(VarnholtService& service);

}  // namespace ostrel
