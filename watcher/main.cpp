// varnholt-service: the watcher. Every setting comes from ~/.varnholt-config.json; the command
// line (core/command_line.h) can only name another file or another port.
//
// Everything is wired here, once: the platform objects, the message table and the scanning.
#include <exception>

#include "core/command_line.h"
#include "core/log.h"
#include "platform/platform.h"
#include "watcher/inbox_rules/apply_filters.h"
#include "watcher/message_table.h"
#include "watcher/prompts/prompt_messages.h"
#include "watcher/reminders/reminder_messages.h"
#include "watcher/scanning/scanning_service.h"
#include "watcher/settings/settings_platform.h"
#include "watcher/varnholt_service.h"

int main(int argc, char** argv) {
  const auto line = ostrel::parse_service_command_line(argc, argv, true);
  const std::string usage = ostrel::service_usage(
      "varnholt-service",
      "The Ostrel watcher: finds your projects and serves the dashboard on localhost.",
      "~/.varnholt-config.json", true);
  if (auto status = ostrel::answer_without_running(line, usage, "varnholt-service")) return *status;
  try {
    ostrel::VarnholtService service(ostrel::make_platform(), ostrel::message_table(), line.config);
    if (line.port) service.override_port(*line.port);
    ostrel::install_scanning(service);
    ostrel::install_inbox_rules(service);
    ostrel::install_reminders(service);
    ostrel::install_settings(service);
    // Dropped before the service: no prompt run reports to a service that is gone.
    auto prompts = ostrel::install_prompts(service);
    return service.run();
  } catch (const std::exception& e) {
    ostrel::log_error(std::string("Fatal error: ") + e.what());
    return 1;
  }
}
