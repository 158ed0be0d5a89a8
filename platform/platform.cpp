/*
 * Builds the bundle from each backend's factory. The file observers stay a factory, so every call
 * builds a fresh observer, and the file search is rooted at the user's home folder.
 */
#include "platform/platform.h"

#include "core/paths.h"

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
  platform.file_search = make_file_search(home_dir());
  platform.text_recognizer = make_text_recognizer();
  platform.autostart = make_autostart();
  return platform;
}

}  // namespace ostrel
