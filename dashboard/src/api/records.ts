// Shapes of the records inside the watcher's messages. A repository record is read as the watcher
// sends it and every field may be missing: views fall back to empty values.

export interface HistoryPoint {
  timestamp: string;
  total?: number;
  refined?: number;
  auto_refined?: number;
  unrefined?: number;
  later?: number;
  now?: number;
  next?: number;
  built?: number;
  closed?: number;
  usability_issues?: number;
}

export interface MissingStandard {
  id?: string;
  label?: string;
  tier?: string;
}

export interface Repo {
  path: string;
  repo_name: string;
  raison_detre?: string;
  tech_stack?: string[];
  finder_tags?: string[];
  last_modified?: string | number;
  has_in_dir?: boolean;
  has_claude_md?: boolean;
  has_blog?: boolean;
  has_jtbd?: boolean;
  has_workspace?: boolean;
  workspace_file?: string | null;
  workspace_colour?: string | null;
  has_auto_run?: boolean;
  git_repo?: boolean;
  pending_task_count?: number;
  refined_task_count?: number;
  auto_refined_task_count?: number;
  unrefined_task_count?: number;
  later_task_count?: number;
  now_task_count?: number;
  next_task_count?: number;
  built_task_count?: number;
  checked_task_count?: number;
  stale_built_count?: number;
  closed_task_count?: number;
  usability_issue_count?: number;
  test_count?: number;
  homepage_url?: string;
  adherence_score?: number;
  adherence_total?: number;
  adherence_required_met?: number;
  adherence_required_total?: number;
  adherence_missing?: MissingStandard[];
  status?: string;
  notes?: string;
  task_history?: HistoryPoint[];
  // Read when present; the registry may not carry them.
  git_state?: string;
  git_dirty?: boolean;
  git_changed?: number;
  git_ahead?: number;
  git_behind?: number;
  git_branch?: string;
  git_has_remote?: boolean;
  presence?: string;
  going_public_path?: string;
  going_public_status?: string;
  going_public_note?: string;
  blog_url?: string;
  has_spec_md?: boolean;
  has_design_md?: boolean;
  [key: string]: unknown;
}

export interface Project {
  project_id?: string;
  project_name: string;
  project_path?: string;
  total_pending_tasks?: number;
  repo_count?: number;
  questions?: unknown[];
  repos: Repo[];
}

// An entry of the primary inbox.
export interface InboxEntry {
  name: string;
  path: string;
  is_dir: boolean;
  is_excluded: boolean;
}

// An entry of an enabled folder connector (the Desktop by default).
export interface FolderEntry extends InboxEntry {
  connector_id: string;
  connector_label: string;
}

// A rule the watcher suggests from the names waiting in the primary inbox ("acme-*" for several
// "acme-..." files). Older watchers name the target only inside `yaml`.
export interface FilterSuggestion {
  type?: string;
  pattern?: string;
  target?: string;
  count?: number;
  reason?: string;
  yaml?: string;
}

// One item of the inbox rules' dry run: where the deciding rule would send it, or why nothing
// would move it.
export interface FilterPreviewItem {
  name: string;
  path: string;
  source: string; // "Inbox" or the folder connector's label
  rule: number | null; // the rule's number in the file
  matched: string;
  target: string;
  would_move: boolean;
  reason: string;
}

// An item a connector fetched (Spotlight, Notion, Gmail); `metadata` is the source's own.
export interface ConnectorItem {
  id: string;
  title: string;
  source: string;
  content: string;
  metadata: Record<string, unknown>;
}

export interface Reminder {
  title: string;
  is_recurring: boolean;
}

export interface TaskEntry {
  name: string;
  path: string;
  subdirectory?: string;
  title?: string;
  done_when?: string;
  is_dir?: boolean;
  readiness?: string;
  roadmap?: string;
  modified_time?: number;
  broadcast_guid?: string;
  is_excluded?: boolean;
}

export interface MemoryProcess {
  name: string;
  mb: number;
  level: 'green' | 'amber' | 'red';
}

// Empty while the watcher has no memory figures to give.
export interface MemoryStats {
  processes?: MemoryProcess[];
  system_free_pct?: number | null;
}

export interface FolderConnector {
  id: string;
  label: string;
  path: string;
  enabled: boolean;
  recursive: boolean;
  include_patterns: string[];
  exclude_patterns: string[];
}

// A folder the watcher scans for repositories, as stored (`~` may stand for the home folder).
export interface WatchDir {
  path: string;
  exists: boolean;
}

export interface IgnoredProject {
  name: string;
  path: string;
}

// A repository a scan found that Ostrel does not list yet.
export interface ProjectCandidate {
  name: string;
  path: string;
}

export interface ServiceStatus {
  running: boolean;
  last_sync: string | null;
  service_label?: string;
  error?: string;
}

export interface SpotlightConnectorConfig {
  enabled: boolean;
  query: string;
  path_restriction: string;
  source_file: string;
  source_file_mtime: number;
  search_contents: boolean;
}

export interface GmailConnectorConfig {
  enabled: boolean;
  import_starred: boolean;
  labels: string[];
  archive_after_import: boolean;
  max_results: number;
}

export interface NotionConnectorConfig {
  enabled: boolean;
  database_ids: string[];
  checkbox_filter: boolean;
}

// What the watcher says about the connectors' sign-in; never a secret.
export interface NotionStatus {
  token_set: boolean;
  connected: boolean;
  error: string;
}
export interface GmailStatus {
  state: 'signed_in' | 'signing_in' | 'signed_out';
  connected: boolean;
  error: string;
  credentials_file: string;
  credentials_present: boolean;
}

export interface NotionItem {
  name: string;
  url: string;
  database_title: string;
  created_time?: string;
  last_edited_time?: string;
}
export interface GmailItem {
  name: string;
  from: string;
  date?: string;
  snippet: string;
  thread_id: string;
  message_id: string;
}
export interface NotionDatabase {
  id: string;
  title: string;
  url: string;
}

export type ExecutionState = 'queued' | 'running' | 'completed' | 'failed' | 'cancelled';

// One run of a broadcast prompt in one project.
export interface PromptExecution {
  execution_id: string;
  broadcast_guid: string;
  project_path: string;
  project_name: string;
  prompt_file: string;
  status: ExecutionState;
  error: string | null;
  output: string | null;
  log?: string; // the last 64 KiB of both outputs, pushed while it runs
}

// The background auto-refiner. `running`, `project` and `error` are read as well when a push
// carries them.
export interface AutoRefineStatus {
  enabled: boolean;
  paused: boolean;
  state: string;
  harness: string;
  current_project: string;
  current_project_path: string;
  queued: number;
  last_project: string;
  last_project_path: string;
  last_result: string;
  last_error: string;
  last_finished_at: string;
  running?: boolean;
  project?: string;
  error?: string;
}

export type RebuildState = 'idle' | 'running' | 'failed' | 'completed' | 'cancelled';

export interface DesktopRebuildStatus {
  state: RebuildState;
  harness: string;
  output: string;
  error: string;
  started_at: string;
  finished_at: string;
}

export interface TimelineEvent {
  id: string;
  timestamp: string;
  project_name: string;
  project_path: string;
  item_name: string;
  event_type: 'moved' | 'created' | 'deleted';
  from_state?: string;
  to_state?: string;
  commit_message: string;
}

// Search results, grouped by project; `matched` names the fields the words were found in.
export interface SearchRepositoryHit {
  key: string;
  name: string;
  path: string;
  description: string;
  tech_stack: string[];
  matched: string[];
}

export interface SearchTaskHit {
  title: string;
  path: string;
  column: string; // the board column (state folder)
  readiness: string;
  roadmap: string;
  done_when: string;
  repository_key: string;
  repository_name: string;
  repository_path: string;
  matched: string[];
}

export interface SearchGroup {
  project_id: string;
  project_name: string;
  project_path: string;
  repositories: SearchRepositoryHit[];
  tasks: SearchTaskHit[];
}
