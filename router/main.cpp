// ostrel-service: routes the primary inbox into project inboxes. Every setting comes from
// ~/.ostrel-config.json; the command line (core/command_line.h) can only name another file.
#include <utility>

#include "core/command_line.h"
#include "platform/platform.h"
#include "router/ostrel_service.h"

int main(int argc, char** argv) {
  const auto line = ostrel::parse_service_command_line(argc, argv, false);
  const std::string usage = ostrel::service_usage(
      "ostrel-service", "The Ostrel router: files notes from ~/Dropbox/.in into project inboxes.",
      "~/.ostrel-config.json", false);
  if (auto status = ostrel::answer_without_running(line, usage, "ostrel-service")) return *status;
  // Only the file observer: the rest of the platform would load libraries the router never uses.
  ostrel::Platform platform;
  platform.file_observers = [] { return ostrel::make_file_observer(); };
  ostrel::OstrelService service(std::move(platform), line.config.value_or(""));
  return service.run();
}
