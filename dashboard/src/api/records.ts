// Shapes of the watcher's messages as the dashboard reads them. Every field may be missing.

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
  repos: Repo[];
}

export interface Item {
  path: string;
  name?: string;
  title?: string;
  [key: string]: unknown;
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
}

export type Message = { type: string; [key: string]: unknown };
