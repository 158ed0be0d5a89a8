// varnholt-service: the watcher. Takes no arguments; every setting comes from
// ~/.varnholt-config.json.
#include <exception>

#include "core/log.h"
#include "watcher/varnholt_service.h"

int main() {
  try {
    ostrel::VarnholtService service;
    return service.run();
  } catch (const std::exception& e) {
    ostrel::log_error(std::string("Fatal error: ") + e.what());
    return 1;
  }
}
