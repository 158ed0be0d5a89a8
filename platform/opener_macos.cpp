// Opening with the system's `open`.
#include "platform/opener_command.h"

namespace ostrel {

std::unique_ptr<Opener> make_opener() {
  return std::make_unique<CommandOpener>("open");
}

}  // namespace ostrel
