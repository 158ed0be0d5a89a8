// varnholt-service: the watcher. Every setting comes from ~/.varnholt-config.json; the command
// line (core/command_line.h) can only name another file or another port.
//
// Everything is wired here, once: the platform objects, the message table and the scanning.
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/command_line.h"
#include "core/log.h"
#include "platform/platform.h"
#include "watcher/connectors/connector_messages.h"
#include "watcher/connectors/notion_gmail_service.h"
#include "watcher/inbox_rules/apply_filters.h"
#include "watcher/message_table.h"
#include "watcher/prompts/prompt_messages.h"
#include "watcher/reminders/reminder_messages.h"
#include "watcher/scanning/scanning_service.h"
#include "watcher/search/search_messages.h"
#include "watcher/settings/settings_platform.h"
#include "watcher/varnholt_service.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Each thread that allocates would otherwise keep an arena of freed memory after every scan.
  mallopt(M_ARENA_MAX, 2);
#endif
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
    ostrel::install_connectors(service);
    // Dropped before the service: no prompt run reports to a service that is gone.
    auto prompts = ostrel::install_prompts(service);
    auto search = ostrel::install_search(service);
    auto web_connectors = ostrel::install_notion_gmail(service);
    return service.run();
  } catch (const std::exception& e) {
    ostrel::log_error(std::string("Fatal error: ") + e.what());
    return 1;
  }
}
