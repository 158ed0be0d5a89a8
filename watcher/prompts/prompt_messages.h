#pragma once
// Prompt broadcasts and their runs, the task timeline from git, and the editor workspaces.
//
// install_prompts(service) starts the prompt runner (its slots are threads of its own) and the
// background auto-refiner, and adds `prompt_executions`, `auto_refine_status` and
// `editor_available` to the "initial" snapshot. The handlers use the
// runner it started; keep the returned handle alive as long as the service runs and drop it
// before the service, so no run reports to a service that is gone.
#include <memory>

#include "watcher/dispatcher.h"
#include "watcher/request_context.h"

namespace ostrel {

class VarnholtService;

HandlerResult handle_broadcast_prompt(const ojson& request, RequestContext& ctx);
HandlerResult handle_get_prompt_executions(const ojson& request, RequestContext& ctx);
HandlerResult handle_delete_broadcast_instances(const ojson& request, RequestContext& ctx);
HandlerResult handle_cancel_prompt_execution(const ojson& request, RequestContext& ctx);
HandlerResult handle_get_timeline(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_auto_refine_feature(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_auto_refine_paused(const ojson& request, RequestContext& ctx);

HandlerResult handle_create_workspace(const ojson& request, RequestContext& ctx);
HandlerResult handle_launch_refine_workspace(const ojson& request, RequestContext& ctx);
HandlerResult handle_open_in_cursor(const ojson& request, RequestContext& ctx);

[[nodiscard]] std::shared_ptr<void> install_prompts(VarnholtService& service);

}  // namespace ostrel
