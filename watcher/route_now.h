#pragma once
// route_inbox_items ("Route now"): asks the router that serves this home for one routing pass,
// also while routing is paused. The router's process id file names the candidate; the process
// table confirms it (same user, the router's executable, this HOME) before it is signalled, so a
// stale file never signals a process that took over the id.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "watcher/dispatcher.h"

namespace ostrel {

class ProcessFinder;

// Sends a signal to a process; an error text when it could not.
using SignalSender = std::function<std::optional<std::string>(pid_t pid, int signum)>;

// The reply's fields after `type` and `timestamp`: `success`, `message`.
ojson route_inbox_items(const std::filesystem::path& home, const ProcessFinder& finder,
                        const SignalSender& send_signal);

HandlerResult handle_route_inbox_items(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
