#pragma once
// Which pages may open a WebSocket to the watcher.
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The Origin WebKitGTK sends on the WebSocket of the desktop app's page at ostrel://localhost/
// (measured; the desktop app's black-box tests assert it).
inline constexpr std::string_view kDesktopAppOrigin = "ostrel://localhost";
// The dashboard's development server.
inline constexpr int kDashboardDevPort = 5966;

// The dashboard's own origins for a watcher on `port`.
std::vector<std::string> allowed_websocket_origins(int port);
// An empty origin (a command-line client sends none) is allowed.
bool is_allowed_websocket_origin(std::string_view origin, int port);

}  // namespace ostrel
