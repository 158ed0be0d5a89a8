// The backends of this system for the facilities that build more than one (the others are tested
// against stand-in tools here too).
#include "platform/memory_probe.h"
#include "platform/service_manager.h"

namespace ostrel {

std::unique_ptr<ServiceManager> make_service_manager() {
  return make_systemd_user_service_manager();
}

std::unique_ptr<MemoryProbe> make_memory_probe() {
  return make_proc_memory_probe();
}

}  // namespace ostrel
