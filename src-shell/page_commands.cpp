/*
 * Answers the page's two commands. run_page_command turns a command name and its JSON arguments
 * into a CommandReply. handle_page_command runs it on a detached thread and passes the result to
 * the reply callback. The worker captures its own shared pointer to the manager, so the manager
 * stays alive while a command is still running.
 */
#include "src-shell/page_commands.h"

#include <system_error>
#include <thread>

namespace ostrel {

CommandReply run_page_command(sidecar::SidecarManager& manager, const std::string& command,
                              const ojson& args) {
  // Maps the router's state to ostrel_service_running and the watcher's state to varnholt_running.
  if (command == "get_sidecar_status") {
    sidecar::SidecarStatus status = manager.get_status();
    ojson value = ojson::object();
    value["ostrel_service_running"] = status.router_running;
    value["varnholt_running"] = status.watcher_running;
    return {true, value, ""};
  }
  if (command == "restart_sidecar") {
    // A non-object, a missing name or a non-string name is rejected before the manager is touched,
    // so bad input stops nothing.
    if (!args.is_object() || !args.contains("name") || !args["name"].is_string())
      return {false, nullptr,
              "invalid args `name` for command `restart_sidecar`: a text value is required"};
    if (auto error = manager.restart_sidecar(args["name"].get<std::string>()))
      return {false, nullptr, *error};
    return {true, nullptr, ""};
  }
  // Any other name, such as rm_rf in the test, gets an error reply.
  return {false, nullptr, "command " + command + " not found"};
}

void handle_page_command(const std::shared_ptr<sidecar::SidecarManager>& manager,
                         const std::string& command, const ojson& args, ReplyFn reply) {
  try {
    // Everything is captured by value, so the detached worker owns its data after the caller
    // returns; a restart can block for many seconds.
    std::thread([manager, command, args, reply] {
      reply(run_page_command(*manager, command, args));
    }).detach();
  } catch (const std::system_error& e) {
    reply({false, nullptr, std::string("The command could not be started: ") + e.what()});
  }
}

}  // namespace ostrel
