#pragma once
// The dashboard's task and inbox item operations: create, list, read, save, edit, move, close and
// restore task files, move primary-inbox items into projects, create projects, open paths.
//
// Each handler checks every client path against the places it may act on (ctx.paths()) and
// answers a refused request with its normal failure reply, having touched nothing. The plain
// operations below the handlers take trusted paths, for internal callers (inbox filters, prompt
// runs).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "watcher/dispatcher.h"
#include "watcher/request_context.h"

namespace ostrel {

HandlerResult handle_create_inbox_item(const ojson& request, RequestContext& ctx);
HandlerResult handle_create_project(const ojson& request, RequestContext& ctx);
HandlerResult handle_get_project_tasks(const ojson& request, RequestContext& ctx);
HandlerResult handle_move_task_item(const ojson& request, RequestContext& ctx);
HandlerResult handle_move_inbox_item(const ojson& request, RequestContext& ctx);
HandlerResult handle_delete_task_item(const ojson& request, RequestContext& ctx);
HandlerResult handle_restore_task_item(const ojson& request, RequestContext& ctx);
HandlerResult handle_update_task_item(const ojson& request, RequestContext& ctx);
HandlerResult handle_read_task_content(const ojson& request, RequestContext& ctx);
HandlerResult handle_save_task_content(const ojson& request, RequestContext& ctx);
HandlerResult handle_open_path(const ojson& request, RequestContext& ctx);

// Moves a task within its project: to a readiness or roadmap folder of `.in`, or to
// `_docs/feedback` for "ux-issues". The reply's fields after `type` and `timestamp`.
// `organisation` is the inbox layout to place it in; `allowed_project`, when given, must accept the
// project root the task is found in.
ojson move_task_item(const fs::path& task, const std::string& target,
                     const std::optional<std::string>& readiness,
                     const std::optional<std::string>& roadmap, const std::string& organisation,
                     const std::function<bool(const fs::path&)>& allowed_project = {});

// Moves an entry of the primary inbox (or of another source folder: an enabled folder connector)
// into a project's `.in` (timestamp suffix on a clash); opens the target folder afterwards when
// `opener` is given. The reply's fields after `type` and `timestamp`, with `target_path` the
// project as given.
ojson move_inbox_item(const fs::path& item, const fs::path& source_folder, const fs::path& project,
                      Opener* opener);

// The project folder of a task: the nearest folder above it that holds `.in` or CLAUDE.md, or
// that the inbox layout (`.in`, its state folders, `_docs/feedback`) points to.
std::optional<fs::path> find_project_root(const fs::path& task);

// The name of the first "*.code-workspace" file in the folder (by name), or null.
ojson find_workspace_file(const fs::path& project);

}  // namespace ostrel
