/*
 * Runs the configured program on the target, detached, with its output and errors discarded.
 */
#include "platform/opener_command.h"

#include "core/process.h"

namespace ostrel {

std::optional<std::string> CommandOpener::open(const std::string& target) {
  // An empty target starts nothing.
  if (target.empty()) return "Nothing to open";
  SpawnOptions options;
  options.argv = {program_, target};
  options.out = Stdio::null;
  options.err = Stdio::null;
  return start_detached(options);
}

}  // namespace ostrel
