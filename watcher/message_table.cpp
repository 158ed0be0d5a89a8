// Every request the watcher answers, one row each: its `type`, its handler, and where the handler
// runs. A new message is a new row here and a handler in its module's folder (see
// watcher/dispatcher.h). A `type` without a row is ignored without a reply.
//
// Handlers that walk the disk, start a child process or use the network run on a worker, so they
// never hold up the other clients; the rest run on the event loop.
#include "watcher/message_table.h"

#include "watcher/core_messages.h"
#include "watcher/operations/item_operations.h"
#include "watcher/scanning/folder_connector_messages.h"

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
    {"set_inbox_organisation",      handle_set_inbox_organisation,      loop},
    {"reorganise_inbox",            handle_reorganise_inbox,            loop},
    {"get_inbox_organisation",      handle_get_inbox_organisation,      loop},
    {"set_inbox_excluded_patterns", handle_set_inbox_excluded_patterns, loop},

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

    {"save_folder_connectors",      handle_save_folder_connectors,      loop},
};
// clang-format on

}  // namespace

std::span<const MessageRow> message_table() {
  return kMessages;
}

}  // namespace ostrel
