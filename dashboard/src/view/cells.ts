// What each table cell says: text, tone and tooltip.
import { hasNoRemote, isGitRepo, isPublished } from './sorting';
import { timeOf } from './filters';
import type { Project, Repo } from '../api/records';

export type Tone = 'muted' | 'green' | 'amber' | 'red' | 'plain';

export interface Cell {
  text: string;
  tone: Tone;
  tooltip: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function gitCell(r: Repo): Cell {
  if (!isGitRepo(r)) return { text: 'No git', tone: 'muted', tooltip: 'Not a git repository' };
  const branch = r.git_branch ? ` on ${r.git_branch}` : '';
  const parts: string[] = [];
  if (r.git_dirty) parts.push(num(r.git_changed) > 0 ? `${r.git_changed} uncommitted` : 'Uncommitted');
  const ahead = num(r.git_ahead);
  const behind = num(r.git_behind);
  if (ahead > 0) parts.push(`↑${ahead} to push`);
  if (behind > 0) parts.push(`↓${behind} to pull`);
  const noRemote = hasNoRemote(r);
  if (parts.length > 0) {
    const tips = [...parts];
    if (noRemote) tips.push('no remote');
    return { text: parts.join(' · '), tone: behind > 0 ? 'red' : 'amber', tooltip: tips.join(', ') + branch };
  }
  if (noRemote) return { text: 'Local only', tone: 'muted', tooltip: 'Git repo with no remote' + branch };
  if (r.git_state === 'unknown') return { text: 'Git ?', tone: 'muted', tooltip: 'Could not read git status' };
  return { text: 'Clean', tone: 'green', tooltip: 'Clean working tree' + branch };
}

export interface PublishedCell extends Cell {
  href: string | null; // a link to the public page
  checklist: boolean; // a button that opens the going-public checklist
}

export function publishedCell(r: Repo): PublishedCell {
  if (isPublished(r)) {
    const note = r.going_public_note ? ` · ${r.going_public_note}` : '';
    return {
      text: 'Published',
      tone: 'green',
      tooltip: (r.homepage_url || 'Has a public URL') + note,
      href: r.homepage_url || null,
      checklist: !r.homepage_url && !!r.going_public_path,
    };
  }
  if (r.going_public_path) {
    return {
      text: 'Unpublished',
      tone: 'muted',
      tooltip: r.going_public_status ? `Going public — ${r.going_public_status}` : 'What to do to get this public',
      href: null,
      checklist: true,
    };
  }
  const knownState = typeof r.git_state === 'string' && !['none', 'no-remote', 'unknown'].includes(r.git_state);
  const hasRemote = isGitRepo(r) && !hasNoRemote(r) && (r.git_has_remote === true || knownState);
  return {
    text: 'Unpublished',
    tone: 'muted',
    tooltip: hasRemote ? 'No public homepage — code may still have a git remote' : 'No public homepage',
    href: null,
    checklist: false,
  };
}

export function adherenceCell(r: Repo): Cell {
  if (!num(r.adherence_total)) return { text: '—', tone: 'muted', tooltip: 'No Kelpify checks ran' };
  const reqTotal = num(r.adherence_required_total);
  const text =
    reqTotal !== 0
      ? `${num(r.adherence_required_met)}/${reqTotal} must`
      : `${num(r.adherence_score)}/${num(r.adherence_total)}`;
  const missing = Array.isArray(r.adherence_missing) ? r.adherence_missing : [];
  const missingRequired = missing.filter((m) => m && (m.tier === 'must' || m.tier === 'required')).length;
  let tone: Tone = 'amber';
  if (num(r.adherence_required_met) >= reqTotal && missingRequired === 0) tone = 'green';
  else if (missingRequired > 2) tone = 'red';
  const labels = missing.map((m) => (m && typeof m.label === 'string' ? m.label : '')).filter(Boolean);
  return { text, tone, tooltip: labels.length ? `Missing: ${labels.join(', ')}` : 'Kelpify standards met' };
}

export function relativeTime(value: unknown, now: number): string {
  const t = timeOf(value);
  if (!t) return '';
  const days = Math.floor((now - t) / 86400000);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days} days ago`;
  if (days < 30) return `${Math.floor(days / 7)} weeks ago`;
  if (days < 365) return `${Math.floor(days / 30)} months ago`;
  return new Date(t).toLocaleDateString();
}

export function priorityCell(r: Repo): Cell {
  if (!r.status || r.status === 'active') {
    return { text: 'Focus', tone: 'green', tooltip: 'You are treating this project as a priority' };
  }
  return { text: r.status, tone: 'muted', tooltip: 'Not currently a focus' };
}

// Share of the tasks in whole percent; "0%" when there are none.
export function percentText(part: number, total: number): string {
  if (!total) return '0%';
  return `${Math.round((part / total) * 100)}%`;
}

// Folder name used in the address to name an opened row.
export function folderKey(path: string): string {
  const parts = path.replace(/\/+$/, '').split('/');
  return (parts[parts.length - 1] ?? '').toLowerCase();
}

// Count fields compared when a snapshot arrives; the cells that changed flash.
export const WATCHED_COUNTERS = [
  'unrefined_task_count',
  'auto_refined_task_count',
  'refined_task_count',
  'later_task_count',
  'built_task_count',
  'usability_issue_count',
  'test_count',
  'pending_task_count',
] as const;

export function changedCounters(prev: Repo | undefined, next: Repo): string[] {
  if (!prev) return [];
  return WATCHED_COUNTERS.filter((f) => num(prev[f]) !== num(next[f]));
}

// Counters changed from one snapshot to the next, by repository path; repositories new to the
// snapshot have none. Worked out once per snapshot, so rows scrolled out of view keep theirs.
export function changedByPath(prev: Project[], next: Project[]): Map<string, string[]> {
  const out = new Map<string, string[]>();
  if (prev.length === 0) return out;
  const before = new Map<string, Repo>();
  for (const p of prev) for (const r of p.repos) before.set(r.path, r);
  for (const p of next)
    for (const r of p.repos) {
      const old = before.get(r.path);
      if (!old || old === r) continue;
      const changed = changedCounters(old, r);
      if (changed.length) out.set(r.path, changed);
    }
  return out;
}
