#include "platform/opener_command.h"

namespace ostrel {

std::unique_ptr<Opener> make_macos_opener() {
  return std::make_unique<CommandOpener>("open");
}

#ifdef __APPLE__
std::unique_ptr<Opener> make_opener() {
  return make_macos_opener();
}
#endif

}  // namespace ostrel
