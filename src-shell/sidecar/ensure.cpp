// When to start, restart or leave alone each service.
#include <system_error>

#include "src-shell/sidecar/launch_agent.h"
#include "src-shell/sidecar/sidecar_manager.h"

namespace ostrel::sidecar {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Text of the watcher port, used in the progress and error lines.
const std::string kPort = std::to_string(kWatcherPort);

// An error during the check counts as absent, so a restart skips the agent and goes straight to a
// local process.
bool plist_exists(SidecarSystem& system, const char* label) {
  std::error_code ec;
  return fs::exists(launch_agent_plist(system, label), ec) && !ec;
}

// The separator goes only between parts: {a, b} gives "a; b", and an empty list gives an empty
// string.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

}  // namespace

// Polls every 200 ms on the system's clock for up to 15 seconds, and returns false early once
// quitting begins. On the virtual clock a port that never opens costs exactly 15 seconds.
bool SidecarManager::wait_for_port() {
  auto began = system_->now();
  while (!quitting_ && system_->now() - began < 15s) {
    if (is_port_in_use()) return true;
    system_->sleep_for(200ms);
  }
  return false;
}

// An open port counts as the watcher being up, whoever holds it. Otherwise the agent is tried
// first and then a local child, and each path must see the port open within 15 seconds. A failure
// is logged and appended to errors rather than returned.
void SidecarManager::ensure_watcher(std::vector<std::string>& errors) {
  if (is_port_in_use()) {
    system_->out("[sidecar] Port " + kPort + " already in use \u2014 varnholt is up");
    return;
  }
  system_->out("[sidecar] Port " + kPort + " free \u2014 starting varnholt");
  if (ensure_launch_agent(*system_, kWatcherAgentLabel, true)) {
    if (wait_for_port()) {
      system_->out("[sidecar] varnholt ready via LaunchAgent");
      return;
    }
    system_->out("[sidecar] LaunchAgent loaded but port not ready \u2014 trying local process");
  }
  MaybeError error = start_local_process(kWatcherName);
  if (!error) {
    if (wait_for_port()) {
      system_->out("[sidecar] varnholt ready via local process");
      return;
    }
    // The child started but never listened; this gives the error below a message.
    error = "varnholt started but port " + kPort + " never became ready";
  }
  system_->err("[sidecar] varnholt ensure failed: " + *error);
  errors.push_back(*error);
}

// Looks at both the process search and this manager's own child slot. The slot is read under
// router_mutex_ because restarts and the monitor thread also reach it.
void SidecarManager::ensure_router(std::vector<std::string>& errors) {
  bool slot_running;
  {
    std::lock_guard lock(router_mutex_);
    slot_running = router_process_.is_running();
  }
  if (router_process_found() || slot_running) {
    system_->out("[sidecar] ostrel-service already running");
    return;
  }
  // A loaded agent with no process is kickstarted and given 500 ms. If the process is still
  // missing, the path below runs, and the agent counts as ready because it is still loaded.
  if (is_launch_agent_loaded(*system_, kRouterAgentLabel)) {
    system_->out(
        "[sidecar] ostrel-service LaunchAgent loaded but process missing \u2014 kickstarting");
    ensure_launch_agent(*system_, kRouterAgentLabel, true);
    pause(500ms);
    if (router_process_found()) return;
  }
  system_->out("[sidecar] ostrel-service not running \u2014 starting");
  if (ensure_launch_agent(*system_, kRouterAgentLabel, false)) {
    pause(500ms);
    // Being loaded is enough here; the process need not be found yet.
    if (is_launch_agent_loaded(*system_, kRouterAgentLabel) || router_process_found()) {
      system_->out("[sidecar] ostrel-service ready via LaunchAgent");
      return;
    }
  }
  if (MaybeError error = start_local_process(kRouterName)) {
    system_->err("[sidecar] ostrel-service ensure failed: " + *error);
    errors.push_back(*error);
    return;
  }
  system_->out("[sidecar] ostrel-service started via local process");
}

// The router is tried even when the watcher fails. Errors are joined in watcher-then-router order,
// and nullopt means both services are fine.
MaybeError SidecarManager::ensure_all() {
  std::vector<std::string> errors;
  ensure_watcher(errors);
  ensure_router(errors);
  if (errors.empty()) return std::nullopt;
  return join(errors, "; ");
}

// Called from the monitor thread; errors only reach the error log.
void SidecarManager::health_check() {
  if (MaybeError error = ensure_all())
    system_->err("[sidecar] health check ensure failed: " + *error);
}

// Stops this manager's own child under its mutex before restarting. For the watcher, a plist leads
// to a kickstart and a 15-second wait, and if the port stays closed a local child gets another 15
// seconds, so about 30 in the worst case. For the router, a plist means ensure_launch_agent is
// called with kickstart, and success is reported whatever it returns, with no wait.
MaybeError SidecarManager::restart_sidecar(const std::string& name) {
  if (name == kWatcherName) {
    {
      std::lock_guard lock(watcher_mutex_);
      watcher_process_.stop();
    }
    if (plist_exists(*system_, kWatcherAgentLabel)) {
      ensure_launch_agent(*system_, kWatcherAgentLabel, true);
      if (wait_for_port()) return std::nullopt;
    }
    if (MaybeError error = start_local_process(kWatcherName)) return error;
    if (wait_for_port()) return std::nullopt;
    return std::string("varnholt restart failed \u2014 port not ready");
  }
  if (name == kRouterName) {
    {
      std::lock_guard lock(router_mutex_);
      router_process_.stop();
    }
    if (plist_exists(*system_, kRouterAgentLabel)) {
      ensure_launch_agent(*system_, kRouterAgentLabel, true);
      return std::nullopt;
    }
    return start_local_process(kRouterName);
  }
  return "Unknown service: " + name;
}

}  // namespace ostrel::sidecar
