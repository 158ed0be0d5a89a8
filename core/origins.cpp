/*
 * Builds the five exact origin strings the watcher accepts and compares a WebSocket's Origin
 * against them as whole strings.
 */
#include "core/origins.h"

namespace ostrel {

std::vector<std::string> allowed_websocket_origins(int port) {
  std::string p = std::to_string(port), dev = std::to_string(kDashboardDevPort);
  return {"http://localhost:" + p,  "http://127.0.0.1:" + p, std::string(kDesktopAppOrigin),
          "http://127.0.0.1:" + dev, "http://localhost:" + dev};
}

bool is_allowed_websocket_origin(std::string_view origin, int port) {
  // A missing header is accepted before any list is built.
  if (origin.empty()) return true;
  for (const auto& o : allowed_websocket_origins(port))
    if (origin == o) return true;
  return false;
}

}  // namespace ostrel
