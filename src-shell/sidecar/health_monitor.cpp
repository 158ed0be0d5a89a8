/*
 * Runs the supervisor's periodic checks on one background thread. It makes up to six checks 5
 * seconds apart and stops early once both services run. It then checks every 30 seconds until a
 * pause returns false.
 */
#include "src-shell/sidecar/health_monitor.h"

#include <system_error>

namespace ostrel::sidecar {

using namespace std::chrono_literals;

void run_health_monitor(SidecarManager& manager) {
  for (int check = 0; check < 6; ++check) {
    if (!manager.pause(5s)) return;
    manager.health_check();
    SidecarStatus status = manager.get_status();
    if (status.router_running && status.watcher_running) break;
  }
  while (manager.pause(30s)) manager.health_check();
}

HealthMonitor::HealthMonitor(std::shared_ptr<SidecarManager> manager)
    : manager_(std::move(manager)) {}

HealthMonitor::~HealthMonitor() {
  if (thread_.joinable()) thread_.join();
}

bool HealthMonitor::start() {
  try {
    // The lambda holds its own shared pointer, so the manager lives as long as the thread. A
    // failure to create the thread returns false.
    thread_ = std::thread([m = manager_] { run_health_monitor(*m); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace ostrel::sidecar
