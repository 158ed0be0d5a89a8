#pragma once
// Checks both services every 5 seconds until both run (at most six times), then every 30.
#include <memory>
#include <thread>

#include "src-shell/sidecar/sidecar_manager.h"

namespace ostrel::sidecar {

// The monitor's loop; returns when the manager begins quitting.
void run_health_monitor(SidecarManager& manager);

class HealthMonitor {
 public:
  explicit HealthMonitor(std::shared_ptr<SidecarManager> manager);
  ~HealthMonitor();  // waits for the thread; call after SidecarManager::begin_quit
  bool start();

 private:
  std::shared_ptr<SidecarManager> manager_;
  std::thread thread_;
};

}  // namespace ostrel::sidecar
