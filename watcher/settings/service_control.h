#pragma once
// The router service's state for the dashboard, and "service_control", which starts, stops or
// restarts it through scripts/manage-service.sh in the service folder.
#include <filesystem>
#include <optional>
#include <string>

#include "watcher/dispatcher.h"
#include "watcher/settings/settings_platform.h"

namespace ostrel {

// `service_status`: running, last_sync, service_label, then state, controllable and, when the
// dashboard cannot control the service, the reason. When the check itself fails: running false,
// last_sync null, service_label and error. May block up to about 2 seconds.
ojson router_service_status(SettingsPlatform& platform);

// The time stamp of the newest "Sync complete" line among the last 50 lines of a log file.
std::optional<std::string> last_sync_from_log(const std::filesystem::path& log_file);

// Blocking: runs the script for up to 10 seconds, waits a second and reads the status.
HandlerResult handle_service_control(const ojson& request, SettingsPlatform& platform);

}  // namespace ostrel
