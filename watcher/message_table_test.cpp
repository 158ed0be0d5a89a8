#include "watcher/message_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace ostrel {
namespace {

// Every request type of the message catalogue, and whether it runs on a worker.
const std::map<std::string_view, RunsOn> kCatalogue = {
    {"rescan", RunsOn::loop},
    {"set_project_tags", RunsOn::worker},
    {"detect_project_colours", RunsOn::loop},
    {"set_inbox_organisation", RunsOn::loop},
    {"reorganise_inbox", RunsOn::loop},
    {"get_inbox_organisation", RunsOn::loop},
    {"set_inbox_excluded_patterns", RunsOn::loop},
    {"create_inbox_item", RunsOn::loop},
    {"create_project", RunsOn::loop},
    {"get_project_tasks", RunsOn::loop},
    {"move_task_item", RunsOn::loop},
    {"move_inbox_item", RunsOn::loop},
    {"delete_task_item", RunsOn::loop},
    {"update_task_item", RunsOn::loop},
    {"read_task_content", RunsOn::loop},
    {"save_task_content", RunsOn::loop},
    {"open_path", RunsOn::loop},
    {"move_reminders_to_inbox", RunsOn::worker},
    {"move_reminder_item", RunsOn::loop},
    {"set_pause_reminders", RunsOn::loop},
    {"set_pause_inbox_routing", RunsOn::loop},
    {"save_reminders_config", RunsOn::loop},
    {"get_inbox_filters", RunsOn::loop},
    {"save_inbox_filters", RunsOn::loop},
    {"get_filter_suggestions", RunsOn::loop},
    {"open_inbox_filters", RunsOn::loop},
    {"add_inbox_filter", RunsOn::loop},
    {"save_folder_connectors", RunsOn::loop},
    {"apply_desktop_filters", RunsOn::loop},
    {"broadcast_prompt", RunsOn::loop},
    {"get_prompt_executions", RunsOn::loop},
    {"delete_broadcast_instances", RunsOn::loop},
    {"create_workspace", RunsOn::loop},
    {"launch_refine_workspace", RunsOn::loop},
    {"get_timeline", RunsOn::worker},
    {"get_settings", RunsOn::loop},
    {"save_settings", RunsOn::loop},
    {"set_menu_bar_visibility", RunsOn::loop},
    {"set_open_folder_on_move", RunsOn::loop},
    {"service_control", RunsOn::worker},
    {"get_benchmark_data", RunsOn::loop},
    {"run_benchmark", RunsOn::worker},  // waits for a child process
    {"submit_feedback", RunsOn::loop},
    {"get_connector_schemas", RunsOn::loop},
    {"save_connector_config", RunsOn::loop},
    {"save_spotlight_config", RunsOn::loop},
    {"list_saved_searches", RunsOn::worker},
    {"save_notion_config", RunsOn::loop},
    {"save_gmail_config", RunsOn::loop},
};

// Catalogue types that have no handler yet. A type leaves this list when its row is added.
const std::set<std::string_view> kNotYetHandled = {
};

// Rows beyond the catalogue, each a decision: requests the dashboard sends and the catalogue leaves
// unanswered (the undo of "delete_task_item", "Route now", one more excluded pattern, the project
// list, start at login, the dry run of the inbox rules, cancelling a prompt run, opening a project
// in the editor, background auto-refine, the watched folders, search across every project).
const std::set<std::string_view> kBeyondCatalogue = {
    "restore_task_item",   "route_inbox_items", "add_inbox_excluded_pattern",
    "add_existing_project", "scan_for_projects", "import_projects",
    "remove_project",      "restore_project",   "set_start_at_login",
    "rebuild_desktop_app", "cancel_desktop_rebuild", "preview_inbox_filters",
    "cancel_prompt_execution", "open_in_cursor", "set_auto_refine_feature",
    "set_auto_refine_paused",
    "set_watch_dirs",      "search",
    "test_notion_connection",
};

// Catalogue types kept on the loop there that run on a worker here: they walk the disk or write
// the configuration and must not hold up the other clients.
const std::set<std::string_view> kMovedToWorker = {
    "create_inbox_item",       "create_project",          "get_project_tasks",
    "move_task_item",          "move_inbox_item",         "delete_task_item",
    "update_task_item",        "read_task_content",       "save_task_content",
    "open_path",               "move_reminder_item",      "get_settings",
    "save_settings",           "get_benchmark_data",      "submit_feedback",
    "get_filter_suggestions",  "open_inbox_filters",      "add_inbox_filter",
    "apply_desktop_filters",   "broadcast_prompt",        "delete_broadcast_instances",
    "create_workspace",        "launch_refine_workspace",
    // They write the configuration or the filter file, which never happens on the event loop.
    "set_inbox_organisation",  "set_inbox_excluded_patterns", "save_folder_connectors",
    "save_reminders_config",   "set_menu_bar_visibility", "set_open_folder_on_move",
    "get_inbox_filters",       "save_inbox_filters",
    // They wait for the connector's lock, held through a fetch.
    "get_connector_schemas",   "save_connector_config",   "save_spotlight_config",
    // They also wait on Notion or Google.
    "save_notion_config",      "save_gmail_config",
};

std::map<std::string_view, const MessageRow*> rows_by_type() {
  std::map<std::string_view, const MessageRow*> rows;
  for (const MessageRow& row : message_table()) {
    EXPECT_TRUE(rows.emplace(row.type, &row).second) << "two rows for " << row.type;
  }
  return rows;
}

TEST(MessageTable, EveryCatalogueTypeHasARowOrIsListedAsNotYetHandled) {
  const auto rows = rows_by_type();
  for (const auto& [type, runs_on] : kCatalogue) {
    const bool has_row = rows.contains(type);
    const bool not_yet = kNotYetHandled.contains(type);
    EXPECT_TRUE(has_row || not_yet) << type << " has neither a row nor a place in kNotYetHandled";
    EXPECT_FALSE(has_row && not_yet) << type << " has a row now: take it out of kNotYetHandled";
  }
  for (std::string_view type : kNotYetHandled) {
    EXPECT_TRUE(kCatalogue.contains(type)) << type << " is not a catalogue type";
  }
}

TEST(MessageTable, EveryRowIsACatalogueTypeOrADecisionRunWhereItShould) {
  for (const MessageRow& row : message_table()) {
    EXPECT_NE(row.handler, nullptr) << row.type;
    auto it = kCatalogue.find(row.type);
    if (it == kCatalogue.end()) {
      EXPECT_TRUE(kBeyondCatalogue.contains(row.type)) << row.type << " is not a catalogue type";
      continue;
    }
    const RunsOn expected = kMovedToWorker.contains(row.type) ? RunsOn::worker : it->second;
    EXPECT_EQ(row.runs_on, expected) << row.type;
  }
  rows_by_type();  // no type twice
}

}  // namespace
}  // namespace ostrel
