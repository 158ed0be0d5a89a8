#include "platform/platform.h"

namespace ostrel {

Platform make_platform() {
  Platform platform;
  platform.file_observers = [] { return make_file_observer(); };
  platform.tags = make_finder_tags();
  platform.opener = make_opener();
  return platform;
}

}  // namespace ostrel
