/*
 * Carries out "Route now". route_inbox_items asks the process finder for routers serving this
 * home, prefers the one the pid file names if it is among them, writes the route-now request file
 * and then sends SIGUSR1. The request is written before the signal so it is already there when the
 * router handles the signal; a failed signal takes it back.
 */
#include "watcher/route_now.h"

#include "watcher/request_context.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "core/router_control.h"
#include "platform/process_finder.h"

namespace ostrel {

namespace {

constexpr const char* kRouterProgram = "ostrel-service";

ojson outcome(bool success, const std::string& message) {
  ojson out = ojson::object();
  out["success"] = success;
  out["message"] = message;
  return out;
}

// errno is read right after kill fails, before another call can change it.
std::optional<std::string> kill_signal(pid_t pid, int signum) {
  if (::kill(pid, signum) == 0) return std::nullopt;
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace

ojson route_inbox_items(const fs::path& home, const ProcessFinder& finder,
                        const SignalSender& send_signal) {
  std::vector<pid_t> routers = finder.find_serving(kRouterProgram, home);
  if (routers.empty()) return outcome(false, "Router is not running");
  // The one that wrote the file, else (a router from before the file existed) the oldest id.
  pid_t target = routers.front();
  // A recorded id not among the running routers is ignored: running {300, 400} with 999 recorded
  // signals 300.
  if (auto recorded = read_pid_file(router_pid_file(home));
      recorded && std::find(routers.begin(), routers.end(), *recorded) != routers.end()) {
    target = *recorded;
  }
  fs::path request = route_now_request_file(home);
  if (auto err = write_route_now_request(request)) {
    return outcome(false, "Could not ask the router to route: " + *err);
  }
  if (auto err = send_signal(target, SIGUSR1)) {
    // Removes the request again, so a failed attempt leaves no request file behind.
    take_route_now_request(request);
    return outcome(false, "Could not signal the router: " + *err);
  }
  log_info("Asked the router (process " + std::to_string(target) + ") to route the inbox now");
  return outcome(true, "Routing the inbox now");
}

HandlerResult handle_route_inbox_items(const ojson&, RequestContext& ctx) {
  ojson reply = make_reply("route_inbox_items_result");
  // update merges success and message into the reply after the fields make_reply set.
  reply.update(route_inbox_items(ctx.settings().home, *ctx.platform.processes, kill_signal));
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
