/*
 * Registers each item operation with the dispatcher as a blocking handler. Each handler builds its
 * OperationContext at call time, through the given factory or, when none is given, from the
 * request's service.
 */
#include "watcher/operations/item_operations.h"

namespace ostrel {

void register_item_operations(Dispatcher& dispatcher,
                              std::function<OperationContext(RequestContext&)> context) {
  // An empty factory falls back to operation_context_for, so callers may pass nothing.
  if (!context) {
    context = [](RequestContext& ctx) { return operation_context_for(ctx.service); };
  }
  using Fn = HandlerResult (*)(const ojson&, const OperationContext&);
  // Every one of them touches the disk; none may hold up the other clients.
  const std::pair<const char*, Fn> handlers[] = {
      {"create_inbox_item", handle_create_inbox_item},
      {"create_project", handle_create_project},
      {"get_project_tasks", handle_get_project_tasks},
      {"move_task_item", handle_move_task_item},
      {"move_inbox_item", handle_move_inbox_item},
      {"delete_task_item", handle_delete_task_item},
      {"restore_task_item", handle_restore_task_item},
      {"update_task_item", handle_update_task_item},
      {"read_task_content", handle_read_task_content},
      {"save_task_content", handle_save_task_content},
      {"open_path", handle_open_path},
  };
  for (const auto& [type, handler] : handlers) {
    // The handler is copied into a plain variable so the lambda can capture it by value.
    Fn fn = handler;  // clang 14 cannot capture a structured binding
    dispatcher.add(
        type,
        [fn, context](const ojson& request, RequestContext& ctx) {
          // A fresh context is built for each request rather than once at registration.
          return fn(request, context(ctx));
        },
        /*blocking=*/true);
  }
}

}  // namespace ostrel
