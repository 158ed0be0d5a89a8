// Every request the watcher answers, one row each: its `type`, its handler, and where the handler
// runs. A new message is a new row here and a handler in its module's folder (see
// watcher/dispatcher.h). A `type` without a row is ignored without a reply.
//
// Handlers that walk the disk, write the configuration file, start a child process or use the
// network run on a worker, so they never hold up the other clients; the rest run on the event
// loop.
#include "watcher/message_table.h"

#include "watcher/connectors/connector_messages.h"
#include "watcher/connectors/spotlight_messages.h"
#include "watcher/connectors/notion_gmail_service.h"
#include "watcher/core_messages.h"
#include "watcher/inbox_exclusion.h"
#include "watcher/inbox_rules/filter_messages.h"
#include "watcher/operations/item_operations.h"
#include "watcher/projects/project_import_messages.h"
#include "watcher/projects/project_list_messages.h"
#include "watcher/prompts/prompt_messages.h"
#include "watcher/reminders/reminder_messages.h"
#include "watcher/route_now.h"
#include "watcher/scanning/folder_connector_messages.h"
#include "watcher/search/search_messages.h"
#include "watcher/settings/settings_messages.h"
#include "watcher/settings/settings_platform.h"
#include "watcher/settings/watch_dirs.h"
#include "watcher/start_at_login.h"

namespace ostrel {

namespace {

constexpr RunsOn loop = RunsOn::loop;
constexpr RunsOn worker = RunsOn::worker;

// clang-format off
const MessageRow kMessages[] = {
    // type                         handler                             runs on
    {"rescan",                      handle_rescan,                      loop},
    {"set_project_tags",            handle_set_project_tags,            worker},
    {"detect_project_colours",      handle_detect_project_colours,      loop},
    {"set_inbox_organisation",      handle_set_inbox_organisation,      worker},
    {"reorganise_inbox",            handle_reorganise_inbox,            loop},
    {"get_inbox_organisation",      handle_get_inbox_organisation,      loop},
    {"set_inbox_excluded_patterns", handle_set_inbox_excluded_patterns, worker},
    {"add_inbox_excluded_pattern",  handle_add_inbox_excluded_pattern,  worker},
    {"route_inbox_items",           handle_route_inbox_items,           worker},

    {"create_inbox_item",           handle_create_inbox_item,           worker},
    {"create_project",              handle_create_project,              worker},
    {"get_project_tasks",           handle_get_project_tasks,           worker},
    {"move_task_item",              handle_move_task_item,              worker},
    {"move_inbox_item",             handle_move_inbox_item,             worker},
    {"delete_task_item",            handle_delete_task_item,            worker},
    {"restore_task_item",           handle_restore_task_item,           worker},
    {"update_task_item",            handle_update_task_item,            worker},
    {"read_task_content",           handle_read_task_content,           worker},
    {"save_task_content",           handle_save_task_content,           worker},
    {"open_path",                   handle_open_path,                   worker},

    // Both write the filter file when it is missing or saved.
    {"get_inbox_filters",           handle_get_inbox_filters,           worker},
    {"save_inbox_filters",          handle_save_inbox_filters,          worker},
    // Lists the primary inbox.
    {"get_filter_suggestions",      handle_get_filter_suggestions,      worker},
    // Both start the opener.
    {"open_inbox_filters",          handle_open_inbox_filters,          worker},
    {"add_inbox_filter",            handle_add_inbox_filter,            worker},
    // Reads every listed item it may match by content.
    {"preview_inbox_filters",       handle_preview_inbox_filters,       worker},

    {"save_folder_connectors",      handle_save_folder_connectors,      worker},
    // Lists the folder connectors and moves what the rules match.
    {"apply_desktop_filters",       handle_apply_desktop_filters,       worker},

    {"add_existing_project",        handle_add_existing_project,        worker},
    {"scan_for_projects",           handle_scan_for_projects,           worker},
    {"import_projects",             handle_import_projects,             worker},
    {"remove_project",              handle_remove_project,              worker},
    {"restore_project",             handle_restore_project,             worker},

    {"move_reminders_to_inbox",     handle_move_reminders_to_inbox,     worker},
    // Runs the completion script, which may take seconds.
    {"move_reminder_item",          handle_move_reminder_item,          worker},
    {"set_pause_reminders",         handle_set_pause_reminders,         loop},
    {"set_pause_inbox_routing",     handle_set_pause_inbox_routing,     loop},
    {"save_reminders_config",       handle_save_reminders_config,       worker},

    // The router's service state comes from the service manager: a child process.
    // With the Notion and Gmail sign-in states added (never a secret).
    {"get_settings",                handle_get_settings_with_web_connectors, worker},
    {"save_settings",               handle_save_settings,               worker},
    {"set_menu_bar_visibility",     handle_set_menu_bar_visibility,     worker},
    {"set_open_folder_on_move",     handle_set_open_folder_on_move,     worker},
    {"service_control",             handle_service_control,             worker},
    {"get_benchmark_data",          handle_get_benchmark_data,          worker},
    {"run_benchmark",               handle_run_benchmark,               worker},
    {"submit_feedback",             handle_submit_feedback,             worker},
    {"set_start_at_login",          handle_set_start_at_login,          loop},
    {"rebuild_desktop_app",         handle_rebuild_desktop_app,         loop},
    {"cancel_desktop_rebuild",      handle_cancel_desktop_rebuild,      loop},

    // Writing copies and closing them walks every project's inbox.
    {"broadcast_prompt",            handle_broadcast_prompt,            worker},
    {"get_prompt_executions",       handle_get_prompt_executions,       loop},
    {"cancel_prompt_execution",     handle_cancel_prompt_execution,     loop},
    {"delete_broadcast_instances",  handle_delete_broadcast_instances,  worker},
    {"get_timeline",                handle_get_timeline,                worker},
    {"set_auto_refine_feature",     handle_set_auto_refine_feature,     loop},
    {"set_auto_refine_paused",      handle_set_auto_refine_paused,      loop},
    // These start the editor.
    {"create_workspace",            handle_create_workspace,            worker},
    {"launch_refine_workspace",     handle_launch_refine_workspace,     worker},
    {"open_in_cursor",              handle_open_in_cursor,              worker},
    // Looks at the disk for each new folder.
    {"set_watch_dirs",              handle_set_watch_dirs,              worker},
    // The first search before any scan ended builds the index, which reads every task file.
    {"search",                      handle_search,                      worker},

    // A connector's lock is held through its fetch (bounded, but seconds); these wait for it.
    {"get_connector_schemas",       handle_get_connector_schemas,       worker},
    {"save_connector_config",       handle_save_connector_config,       worker},
    {"save_spotlight_config",       handle_save_spotlight_config,       worker},
    {"list_saved_searches",         handle_list_saved_searches,         worker},

    // They write the configuration and ask Notion or Google over the network.
    {"save_notion_config",          handle_save_notion_config,          worker},
    {"test_notion_connection",      handle_test_notion_connection,      worker},
    {"save_gmail_config",           handle_save_gmail_config,           worker},
};
// clang-format on

}  // namespace

std::span<const MessageRow> message_table() {
  return kMessages;
}

}  // namespace ostrel
