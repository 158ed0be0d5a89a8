/*
 * Wraps launchctl for per-user agents. It builds the plist path under the home's
 * Library/LaunchAgents and checks whether an agent is loaded from the exit code of launchctl list.
 * Loading tries, in turn, kickstart, bootstrap into the gui/<uid> domain, and load -w.
 */
#include "src-shell/sidecar/launch_agent.h"

#include <system_error>

namespace ostrel::sidecar {

namespace fs = std::filesystem;

fs::path launch_agent_plist(SidecarSystem& system, const std::string& label) {
  fs::path home = system.home();
  // An unknown home gives a path under / rather than a relative one.
  if (home.empty()) home = "/";
  return home / "Library" / "LaunchAgents" / (label + ".plist");
}

bool is_launch_agent_loaded(SidecarSystem& system, const std::string& label) {
  return system.run({"launchctl", "list", label}) == 0;
}

// A missing plist, or an error while checking for it, stops before any launchctl call. A loaded
// agent is kickstarted only when asked, and the kickstart's exit code is not checked.
bool ensure_launch_agent(SidecarSystem& system, const std::string& label, bool kickstart) {
  fs::path plist = launch_agent_plist(system, label);
  std::error_code ec;
  if (!fs::exists(plist, ec) || ec) {
    system.out("[sidecar] LaunchAgent plist not found: " + plist.string());
    return false;
  }
  std::string domain = "gui/" + std::to_string(system.user_id());
  if (is_launch_agent_loaded(system, label)) {
    if (!kickstart) return true;
    system.run({"launchctl", "kickstart", "-k", domain + "/" + label});
    system.out("[sidecar] Kickstarted LaunchAgent " + label);
    return true;
  }
  if (system.run({"launchctl", "bootstrap", domain, plist.string()}) == 0) {
    system.out("[sidecar] Bootstrapped LaunchAgent " + label);
    return true;
  }
  // Tried only when bootstrap exits non-zero.
  if (system.run({"launchctl", "load", "-w", plist.string()}) == 0) {
    system.out("[sidecar] Loaded LaunchAgent " + label);
    return true;
  }
  system.out("[sidecar] Failed to load LaunchAgent " + label);
  return false;
}

}  // namespace ostrel::sidecar
