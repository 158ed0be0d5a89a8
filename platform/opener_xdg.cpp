// Opening the freedesktop way.
#include "platform/opener_command.h"

namespace ostrel {

std::unique_ptr<Opener> make_opener() {
  return std::make_unique<CommandOpener>("xdg-open");
}

}  // namespace ostrel
