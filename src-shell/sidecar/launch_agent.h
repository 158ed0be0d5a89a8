#pragma once
// Per-user launch agents through `launchctl`, and finding a service process by its command line.
// Where `launchctl` or the property lists are absent these answer "not loaded", and the
// supervisor falls back to child processes.
#include <filesystem>
#include <string>

#include "src-shell/sidecar/system.h"

namespace ostrel::sidecar {

inline constexpr const char* kWatcherAgentLabel = "com.quillfen.varnholt";
inline constexpr const char* kRouterAgentLabel = "com.quillfen.ostrel";

// <home>/Library/LaunchAgents/<label>.plist
std::filesystem::path launch_agent_plist(SidecarSystem& system, const std::string& label);
bool is_launch_agent_loaded(SidecarSystem& system, const std::string& label);
// True when the agent is now loaded (or was restarted, with `kickstart`).
bool ensure_launch_agent(SidecarSystem& system, const std::string& label, bool kickstart);

}  // namespace ostrel::sidecar
