#include "platform/opener_command.h"

namespace ostrel {

std::unique_ptr<Opener> make_xdg_opener() {
  return std::make_unique<CommandOpener>("xdg-open");
}

#ifndef __APPLE__
std::unique_ptr<Opener> make_opener() {
  return make_xdg_opener();
}
#endif

}  // namespace ostrel
