#pragma once
// The two commands the page may call: get_sidecar_status and restart_sidecar. Their blocking
// work runs on a worker thread so the window never freezes.
#include <memory>

#include "platform/app_window.h"
#include "src-shell/sidecar/sidecar_manager.h"

namespace ostrel {

// Handles one call; `reply` is answered exactly once, from the worker.
void handle_page_command(const std::shared_ptr<sidecar::SidecarManager>& manager,
                         const std::string& command, const ojson& args, ReplyFn reply);
// The worker-free core, for tests and the worker.
CommandReply run_page_command(sidecar::SidecarManager& manager, const std::string& command,
                              const ojson& args);

}  // namespace ostrel
