#include "platform/platform.h"

namespace ostrel {

Platform make_platform() {
  Platform platform;
  platform.file_observers = [] { return make_file_observer(); };
  platform.tags = make_finder_tags();
  platform.opener = make_opener();
  platform.editor = make_editor_launcher();
  platform.processes = make_process_finder();
  platform.services = make_service_manager();
  platform.memory = make_memory_probe();
  platform.autostart = make_autostart();
  return platform;
}

}  // namespace ostrel
