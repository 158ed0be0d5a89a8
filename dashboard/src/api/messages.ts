// The watcher's protocol as the dashboard speaks it: every request the page sends and every reply
// or push it reads, one row each, keyed by `type`. `ws.send` takes only a `Request`, and `ws.on`
// hands its handler the reply of the type it names, so a misspelt name or field does not compile.
//
// Adding a message takes one row here and one file under actions/:
//
//   1. A row in `Requests` with the fields sent, and one in `Replies` with the fields the watcher
//      answers (a reply whose fields depend on `success` is an `Outcome`).
//
//        delete_task_item: { item_path: string };
//        delete_task_item_result: Stamped & Outcome<{ message: string }, { message: string }>;
//
//   2. In the concern's file under actions/ (here actions/tasks.ts): the user action, which owns
//      the request, its optimistic change and its toasts, and the handler of the reply in that
//      file's `handlers` table.
//
//        export function closeTask(app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>, task: TaskEntry) {
//          app.pending.expect('delete_task_item_result', {
//            onFailure: (reply) => app.toasts.show({ title: 'Could not close task', message: reply.message }),
//          });
//          app.ws.send({ type: 'delete_task_item', item_path: task.path });
//        }
//
//        export const handlers: HandlerTable = {
//          delete_task_item_result: (msg, app) => app.pending.settle(msg),
//        };
//
//      A reply that one panel alone waits for gets a listening function there instead
//      (`onProjectTasks`), which a composable ties to the component's life.
//
// Components call actions; nothing else writes a `{ type: ... }` literal.
import type {
  AutoRefineStatus,
  ConnectorItem,
  DesktopRebuildStatus,
  FilterPreviewItem,
  FilterSuggestion,
  FolderConnector,
  FolderEntry,
  GmailConnectorConfig,
  GmailItem,
  GmailStatus,
  IgnoredProject,
  InboxEntry,
  MemoryStats,
  NotionConnectorConfig,
  NotionDatabase,
  NotionItem,
  NotionStatus,
  Project,
  ProjectCandidate,
  PromptExecution,
  Reminder,
  SearchGroup,
  ServiceStatus,
  SpotlightConnectorConfig,
  TaskEntry,
  TimelineEvent,
  WatchDir,
} from './records';

// The UTC time the watcher built the message at; nearly every reply carries it.
export type Stamped = { timestamp: string };

// A reply whose other fields depend on whether the request succeeded.
export type Outcome<Ok, Failed> = ({ success: true } & Ok) | ({ success: false } & Failed);

export type Requests = {
  // Tasks and inbox items
  create_inbox_item: {
    project_path: string;
    title: string;
    body?: string;
    image_data?: string; // base64
    image_type?: 'png' | 'jpg' | 'jpeg';
  };
  get_project_tasks: { project_path: string };
  move_task_item: { task_path: string; target_subdirectory: string; readiness?: string; roadmap?: string };
  read_task_content: { task_path: string };
  save_task_content: { task_path: string; content: string };
  delete_task_item: { item_path: string };
  restore_task_item: { item_path: string; closed_path?: string };
  move_inbox_item: { item_path: string; target_project_path: string };
  open_path: { path: string };

  // The primary inbox and folder connectors: exclusions and the router's "Route now"
  add_inbox_excluded_pattern: { pattern: string };

  // The inbox filter file: the rules page and "+ Add filter"
  get_inbox_filters: object;
  save_inbox_filters: { content: string };
  get_filter_suggestions: object;
  open_inbox_filters: object;
  add_inbox_filter: object;
  // The dry run: what the rules would move; `content` previews text not yet saved.
  preview_inbox_filters: { content?: string };
  route_inbox_items: object;

  // Project metadata
  set_project_tags: { project_path: string; tags: string[] };
  detect_project_colours: { project_path: string };

  // Reminders, folder connectors, workspaces, the router service
  move_reminder_item: { reminder_title: string; target_project_path: string };
  move_reminders_to_inbox: object;
  set_pause_reminders: { paused: boolean };
  set_pause_inbox_routing: { paused: boolean };
  // Fields left out keep their stored values; with none, the reply reports what is stored.
  save_reminders_config: {
    project_matching_only?: boolean;
    reminders_folder?: string;
    refresh_interval?: number;
    import_rules?: Record<string, boolean>;
  };
  get_settings: object;

  // Settings, the stats page and feedback
  get_connector_schemas: object;
  set_menu_bar_visibility: { visible: boolean };
  set_open_folder_on_move: { enabled: boolean };
  set_inbox_excluded_patterns: { patterns: string[] };
  // The whole list wanted; the watcher checks each new folder and answers with what it stored.
  set_watch_dirs: { watch_dirs: string[] };
  save_spotlight_config: Record<string, unknown>;
  // Any connector by name: `enabled` and its own settings, merged into what it has.
  save_connector_config: { connector_name: string; config: Record<string, unknown> };
  // The saved searches on the Desktop, as ready-made queries.
  list_saved_searches: object;
  save_folder_connectors: { connectors: FolderConnector[] };
  save_notion_config: Record<string, unknown>;
  save_gmail_config: Record<string, unknown>;
  // Checks the token typed (or, when empty, the stored one) and lists the databases it can read.
  test_notion_connection: { token?: string };
  set_auto_refine_paused: { paused: boolean };
  get_benchmark_data: object;
  run_benchmark: object;
  submit_feedback: { content: string; url: string; timestamp: string; user_agent: string };
  apply_desktop_filters: { one_shot: boolean };
  create_workspace: { project_path: string; colour: string };
  launch_refine_workspace: { project_path: string };
  open_in_cursor: { path: string };

  // Prompt broadcasts, their runs, and the task timeline
  broadcast_prompt: { title?: string; task_path?: string; target_projects: string[]; execute: boolean };
  get_prompt_executions: object;
  cancel_prompt_execution: { execution_id: string } | { broadcast_guid: string };
  delete_broadcast_instances: { broadcast_guid: string };
  get_timeline: { limit: number; before?: string };
  search: { query: string; limit?: number };
  service_control: { action: 'start' | 'stop' | 'restart' };

  // The project list: creating, adding, finding and importing projects, taking one off the list
  // and putting it back.
  create_project: { name: string };
  add_existing_project: { path: string };
  scan_for_projects: { path: string } | { machine: true };
  import_projects: { paths: string[] };
  remove_project: { path: string };
  restore_project: { path: string };

  // The desktop app: starting at login, and rebuilding it (which this watcher refuses).
  set_start_at_login: { enabled: boolean };
  rebuild_desktop_app: object;
  cancel_desktop_rebuild: object;

  // The watcher may leave these unanswered (it ignores a type it does not know); the page reads
  // the replies and pushes below whenever they come.
  set_auto_refine_feature: { enabled: boolean };
};

// The picture of everything, sent on connection ("initial") and after every change ("update").
export type Snapshot = Stamped & {
  projects: Project[];
  inbox: InboxEntry[];
  desktop: FolderEntry[];
  spotlight: ConnectorItem[];
  notion: NotionItem[];
  gmail: GmailItem[];
  reminders: Reminder[];
  paused_reminders: boolean;
  paused_inbox_routing: boolean;
  reminder_count: number;
  // Why a configuration file could not be read (one file a line); null when every one reads.
  config_error?: string | null;
  // Read when present; the watcher does not send them yet.
  auto_refine_status?: Partial<AutoRefineStatus>;
  desktop_rebuild_status?: Partial<DesktopRebuildStatus>;
  prompt_executions?: PromptExecution[]; // "initial" only
  editor_available?: boolean; // "initial" only: a code editor was found on the watcher's machine
  // Only while the watcher's first scan runs; the projects are then those it last saved.
  scanning?: ScanProgress;
};

export type ScanProgress = { scanned: number; total?: number };

export type Replies = {
  // Pushed to every client
  initial: Snapshot;
  update: Snapshot & { memory_stats: MemoryStats };
  scan_progress: Stamped & { scanning: ScanProgress | null };
  prompt_execution_status: Stamped & PromptExecution;
  auto_refine_status: Partial<AutoRefineStatus>;
  desktop_rebuild_status: Partial<DesktopRebuildStatus>;

  // Tasks and inbox items
  create_inbox_item_result: Stamped & Outcome<{ path: string; filename: string }, { error: string }>;
  project_tasks: Stamped & { project_path: string; items: TaskEntry[] } & Outcome<object, { message: string }>;
  move_task_item_result: Stamped &
    Outcome<
      { task_name: string; new_path: string; target_subdirectory: string; message: string },
      { task_name: string; message: string }
    >;
  read_task_content_result: Stamped & { task_path: string } & Outcome<{ content: string }, { message: string }>;
  save_task_content_result: Stamped & { task_path: string } & Outcome<object, { message: string }>;
  delete_task_item_result: Stamped & { original_path: string } & Outcome<{ message: string; closed_path: string }, { message: string }>;
  restore_task_item_result: Stamped & Outcome<{ message: string }, { message: string }>;
  move_inbox_item_result: Stamped &
    Outcome<
      { item_name: string; target_name: string; target_path: string; workspace_file: string | null; message: string },
      { item_name: string; target_name: string; message: string }
    >;
  open_path_result: Outcome<{ path: string; warning?: string }, { error: string }>;

  // Project metadata
  detect_project_colours_result: Stamped & { project_path: string; colours: string[] } & Outcome<object, { error: string }>;

  // Reminders and pause states
  pause_state_reminders: Stamped & { paused: boolean; reminder_count: number };
  pause_state_inbox_routing: Stamped & { paused: boolean };
  move_reminders_result: Stamped & { success: boolean; moved: number; failed: number; message: string };
  move_reminder_item_result: Stamped & { success: boolean; message: string };
  reminders_config_saved: Stamped & {
    success: boolean;
    settings?: Record<string, unknown>;
    config?: Record<string, unknown>;
    error?: string;
  };

  // The primary inbox and folder connectors
  add_inbox_excluded_pattern_result: Stamped & { pattern: string } & Outcome<{ patterns: string[] }, { error: string; patterns?: string[] }>;
  route_inbox_items_result: Stamped & Outcome<{ message: string }, { message: string }>;
  folder_connectors_saved: Stamped & { connectors: FolderConnector[] } & Outcome<object, { error: string }>;
  apply_desktop_filters_result: Stamped & { user_triggered: boolean; success: boolean; items_moved: number; message: string };

  // The inbox filter file
  inbox_filters_content: Stamped & Outcome<{ content: string; path: string }, { content: string; error: string }>;
  inbox_filters_saved: Stamped & Outcome<object, { error: string }>;
  filter_suggestions: Stamped & { suggestions: FilterSuggestion[] } & Outcome<object, { error: string }>;
  inbox_filters_opened: Stamped & { path: string; error?: string };
  add_inbox_filter_result: Outcome<object, { error: string }>;
  inbox_filters_preview: Stamped & { items: FilterPreviewItem[] } & Outcome<object, { error: string }>;

  // Workspaces
  create_workspace_result: Stamped &
    Outcome<
      { workspace_file: string; project_path: string; colour: string; message: string; editor: string | null },
      { message: string; workspace_file?: string }
    >;
  launch_refine_workspace_result: Stamped &
    Outcome<{ workspace_file: string; project_path: string; message: string; editor: string | null }, { message: string }>;
  open_in_cursor_result: Stamped & { path: string; editor?: string } & Outcome<object, { error: string }>;

  // Prompt runs and the timeline
  prompt_executions: Stamped & { executions: PromptExecution[] };
  broadcast_prompt_result: Stamped & {
    success: boolean;
    broadcast_guid?: string;
    copied_count: number;
    failed_count: number;
    message: string;
    failures?: { project: string; reason: string }[] | null;
  };
  cancel_prompt_execution_result: Stamped & { success: boolean; cancelled_count: number; message: string };
  delete_broadcast_instances_result: Stamped & {
    success: boolean;
    deleted_count: number;
    failed_count: number;
    message: string;
    failures?: { project: string; reason: string }[] | null;
  };
  timeline: Stamped & { events: TimelineEvent[]; has_more: boolean };
  search_results: Stamped & { query: string } & Outcome<{ results: SearchGroup[]; total: number }, { error: string }>;

  // Settings and the router service
  settings: Stamped & {
    logs?: { router: string; folder: string };
    settings: Record<string, unknown>;
    service_status: ServiceStatus;
    inbox_filters_path: string;
    inbox_excluded_patterns: string[];
    spotlight_connector: SpotlightConnectorConfig;
    gmail_connector: GmailConnectorConfig;
    notion_connector?: NotionConnectorConfig;
    notion_status?: NotionStatus;
    gmail_status?: GmailStatus;
    menu_bar_visible: boolean;
    open_folder_on_move: boolean;
    folder_connectors: FolderConnector[];
    watch_dirs?: WatchDir[];
    ignored_projects?: IgnoredProject[];
    start_at_login?: boolean; // read when the watcher reports it
  };
  notion_config_saved: Stamped & { success: boolean; config: NotionConnectorConfig; notion_status?: NotionStatus; error?: string };
  gmail_config_saved: Stamped & { success: boolean; config: GmailConnectorConfig; gmail_status?: GmailStatus; error?: string };
  notion_connection_tested: Stamped &
    Outcome<{ bot_name: string; databases: NotionDatabase[]; message: string }, { error: string }>;
  settings_saved: Stamped & { success: boolean; message: string };
  spotlight_config_saved: Stamped & { success: boolean; config: SpotlightConnectorConfig; error?: string };
  connector_config_saved: Stamped & Outcome<{ connector_name: string }, { error: string }>;
  saved_searches_list: Stamped & { searches: { name: string; query: string; path: string }[] };
  service_control_result: Stamped & { service_status: ServiceStatus; success: boolean; message: string; action?: string };
  set_menu_bar_visibility_result: { success: boolean; error?: string };
  set_open_folder_on_move_result: { success: boolean; error?: string };
  set_inbox_excluded_patterns_result: { success: boolean; error?: string };
  set_watch_dirs_result: Stamped & { watch_dirs: WatchDir[] } & Outcome<object, { error: string }>;
  connector_schemas: {
    connectors: { name: string; display_name?: string; enabled?: boolean; connected?: boolean; filter_rules?: Record<string, unknown> }[];
  };
  benchmark_data: { results: unknown[] };
  benchmark_result: { success: boolean; output?: string };

  // The project list
  create_project_result: Stamped & Outcome<{ path: string; name: string }, { error: string }>;
  add_existing_project_result: Stamped & {
    success: boolean;
    name?: string;
    already_present?: boolean;
    restored?: boolean;
    scaffolded?: boolean; // the folder got the project files it lacked
    ignored_projects?: IgnoredProject[];
    error?: string;
  };
  // Pushed to every client while a whole-machine scan walks: folders looked at so far.
  scan_for_projects_progress: { folders: number };
  scan_for_projects_result: Stamped & {
    success: boolean;
    candidates: ProjectCandidate[];
    scope?: 'machine' | 'folder';
    folder?: string;
    folders_scanned?: number;
    cut_short?: boolean; // the machine scan stopped at its depth, count or time limit
    error?: string;
  };
  import_projects_result: Stamped & {
    success: boolean;
    added: ProjectCandidate[];
    failed: { path: string; error: string }[];
    ignored_projects?: IgnoredProject[];
    error?: string;
  };
  remove_project_result: { success: boolean; error?: string; ignored_projects?: IgnoredProject[] };
  restore_project_result: { success: boolean; name?: string; error?: string; ignored_projects?: IgnoredProject[] };

  // The desktop app. `enabled` is the state after the request, also when it failed.
  set_start_at_login_result: Stamped & { success: boolean; enabled: boolean; error?: string };

  // Replies to the requests the watcher may leave unanswered; fields as the page reads them.
  rebuild_desktop_app_result: { success: boolean; message?: string; error?: string } & Partial<DesktopRebuildStatus>;
  cancel_desktop_rebuild_result: { success?: boolean; message?: string } & Partial<DesktopRebuildStatus>;
};

type Tagged<Rows> = { [K in keyof Rows]: { type: K } & Rows[K] };

export type RequestType = keyof Requests;
export type RequestOf<K extends RequestType> = Tagged<Requests>[K];
export type Request = RequestOf<RequestType>;

export type ReplyType = keyof Replies;
export type ReplyOf<K extends ReplyType> = Tagged<Replies>[K];
export type Reply = ReplyOf<ReplyType>;

// Replies that say whether their request succeeded.
export type SettledType = { [K in ReplyType]: ReplyOf<K> extends { success: boolean } ? K : never }[ReplyType];
