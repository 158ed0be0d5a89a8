import { platformWords } from './platform_words';
import type { Flags } from '../stores/flags';

export type ColumnKind = 'name' | 'text' | 'tags' | 'count' | 'link' | 'published' | 'git' | 'adherence' | 'tick' | 'time' | 'priority';

export interface Column {
  id: string;
  label: string;
  shown: boolean; // default visibility
  tooltip: string;
  kind: ColumnKind;
  fullLabel?: string;
}

export const COLUMNS: Column[] = [
  { id: 'repo_name', label: 'Project name', shown: true, kind: 'name', tooltip: 'Folder name. Links to the public page when one is known.' },
  { id: 'raison_detre', label: 'Purpose', shown: false, kind: 'text', tooltip: 'One-sentence description of what this project does' },
  { id: 'tags', label: 'Tags', shown: true, kind: 'tags', tooltip: `Tech stack and ${platformWords.tags}` },
  { id: 'unrefined_task_count', label: 'Unrefined', shown: true, kind: 'count', tooltip: 'unrefined items need auto refinement' },
  { id: 'auto_refined_task_count', label: 'Auto', shown: true, kind: 'count', tooltip: 'auto-refined items need manual refinement', fullLabel: 'Auto-refined' },
  { id: 'refined_task_count', label: 'Refined', shown: true, kind: 'count', tooltip: 'refined items are ready to build' },
  { id: 'later_task_count', label: 'Later', shown: true, kind: 'count', tooltip: 'items are being held for later' },
  { id: 'built_task_count', label: 'Built', shown: true, kind: 'count', tooltip: 'built items ready to check' },
  { id: 'usability_issue_count', label: 'Feedback', shown: true, kind: 'count', tooltip: 'Feedback items are ready to analyse', fullLabel: 'Feedback items' },
  { id: 'test_count', label: 'Tests', shown: true, kind: 'count', tooltip: 'Test files detected in project' },
  { id: 'blog_url', label: 'Blog', shown: true, kind: 'link', tooltip: 'Blog post about this project' },
  { id: 'published', label: 'Published', shown: true, kind: 'published', tooltip: 'Public URL, going-public checklist, or unpublished' },
  { id: 'git_status', label: 'Git', shown: true, kind: 'git', tooltip: 'Uncommitted, unpushed, or behind remote' },
  { id: 'adherence', label: 'Kelpify', shown: true, kind: 'adherence', tooltip: 'Kelpify Must / Should / Nice adherence' },
  { id: 'has_in_dir', label: 'In', shown: false, kind: 'tick', tooltip: 'Has .in/ directory', fullLabel: '.in/ task inbox' },
  { id: 'has_claude_md', label: 'Claude', shown: false, kind: 'tick', tooltip: 'Has CLAUDE.md' },
  { id: 'has_spec_md', label: 'Spec', shown: false, kind: 'tick', tooltip: 'Has _docs/spec.md' },
  { id: 'has_design_md', label: 'Design', shown: false, kind: 'tick', tooltip: 'Has _docs/design.md' },
  { id: 'has_jtbd', label: 'JTBD', shown: false, kind: 'tick', tooltip: 'Has Jobs to be Done file' },
  { id: 'has_auto_run', label: 'AutoRun', shown: false, kind: 'tick', tooltip: 'Has auto-run tasks on folder open' },
  { id: 'git_repo', label: 'Git repo', shown: false, kind: 'tick', tooltip: 'Is a Git repository' },
  { id: 'last_modified', label: 'Modified', shown: true, kind: 'time', tooltip: 'When files in the project last changed' },
  { id: 'status', label: 'Priority', shown: true, kind: 'priority', tooltip: 'Which projects you are focusing on' },
];

export const COLUMN_IDS = new Set(COLUMNS.map((c) => c.id));

export interface ColumnGate {
  flags: Flags;
  includeLaterItems: boolean;
}

// Whether the flags allow a column at all (visible or not).
export function columnEnabled(id: string, g: ColumnGate): boolean {
  switch (id) {
    case 'tags':
      return g.flags.featureTagsColumn;
    case 'later_task_count':
      return g.flags.featureIncludeLater && g.includeLaterItems;
    case 'blog_url':
      return g.flags.featureBlogColumn;
    case 'adherence':
      return g.flags.featureKelpifyColumn;
    case 'status':
      return g.flags.featureProjectPriority;
    default:
      return true;
  }
}

export function visibleColumns(visibility: Record<string, boolean>, g: ColumnGate): Column[] {
  return COLUMNS.filter(
    (c) => columnEnabled(c.id, g) && (c.id === 'repo_name' || (visibility[c.id] ?? c.shown)),
  );
}

export function defaultColumnVisibility(): Record<string, boolean> {
  const v: Record<string, boolean> = {};
  for (const c of COLUMNS) v[c.id] = c.shown;
  return v;
}

// Columns whose first click sorts descending.
const DESC_FIRST = new Set(['last_modified', 'adherence', 'git_status', 'blog_url', 'published']);
export function initialDirection(id: string): 'asc' | 'desc' {
  const col = COLUMNS.find((c) => c.id === id);
  if (!col) return 'asc';
  if (col.kind === 'count' || col.kind === 'tick' || DESC_FIRST.has(id)) return 'desc';
  return 'asc';
}

export type ChipLabelMode = 'state' | 'task';

const HEADING_LABELS: Record<string, [string, string]> = {
  unrefined_task_count: ['Unrefined', 'Autorefine'],
  auto_refined_task_count: ['Auto-refined', 'Manually refine'],
  refined_task_count: ['Refined', 'Ready to build'],
  later_task_count: ['Later', 'Review later'],
  built_task_count: ['Built', 'Ready to check'],
  checked_task_count: ['Checked', 'Ready to push'],
  usability_issue_count: ['Feedback', 'Feedback to analyse'],
  test_count: ['Tests', 'Tests'],
};

// Heading text of a column: count columns follow the label mode and may carry the total.
export function headingLabel(col: Column, mode: ChipLabelMode, total?: number): string {
  const pair = HEADING_LABELS[col.id];
  if (!pair) return col.label;
  const base = mode === 'task' ? pair[1] : pair[0];
  return total === undefined ? base : `${base} ${total}`;
}
