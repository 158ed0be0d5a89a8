// Rows of the projects table and their order.
import { COLUMNS } from './columns';
import { timeOf } from './filters';
import type { Project, Repo } from '../api/records';

export interface Row {
  project: Project;
  repo: Repo;
  key: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function isPublished(r: Repo): boolean {
  return r.presence === 'published' || !!r.homepage_url;
}

export function hasNoRemote(r: Repo): boolean {
  return r.git_state === 'no-remote' || r.git_has_remote === false;
}

export function isGitRepo(r: Repo): boolean {
  return r.git_repo === true && r.git_state !== 'none';
}

export function gitScore(r: Repo): number {
  if (!isGitRepo(r)) return 0;
  let score = 1;
  if (hasNoRemote(r)) score += 2;
  if (r.git_dirty) score += 10 + num(r.git_changed);
  if (num(r.git_ahead) > 0) score += 5 + num(r.git_ahead);
  if (num(r.git_behind) > 0) score += 20 + 2 * num(r.git_behind);
  return score;
}

export function adherenceKey(r: Repo): number {
  if (num(r.adherence_required_total) !== 0) return num(r.adherence_required_met) / num(r.adherence_required_total);
  if (num(r.adherence_total) !== 0) return num(r.adherence_score) / num(r.adherence_total);
  return -1;
}

export function sortKey(r: Repo, column: string): number | string {
  switch (column) {
    case 'tags':
      return [...(r.finder_tags ?? []), ...(r.tech_stack ?? [])].join(', ');
    case 'adherence':
      return adherenceKey(r);
    case 'blog_url':
    case 'homepage_url':
      return r[column] ? 1 : 0;
    case 'going_public':
      return r.going_public_path ? 1 : 0;
    case 'published':
      return isPublished(r) ? 1 : 0;
    case 'git_status':
      return gitScore(r);
    case 'last_modified':
      return timeOf(r.last_modified);
    case 'status':
      return !r.status || r.status === 'active' ? 1 : 0;
  }
  const col = COLUMNS.find((c) => c.id === column);
  if (col?.kind === 'count') return num(r[column]);
  if (col?.kind === 'tick') return r[column] ? 1 : 0;
  const v = r[column];
  return typeof v === 'number' ? v : typeof v === 'string' ? v : '';
}

function compareKeys(a: number | string, b: number | string): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return collator.compare(String(a), String(b));
}

export function toRows(projects: Project[]): Row[] {
  const rows: Row[] = [];
  for (const project of projects) for (const repo of project.repos) rows.push({ project, repo, key: repo.path });
  return rows;
}

// Sorted by the column; ties always by repository name ascending.
export function sortRows(rows: Row[], column: string, direction: 'asc' | 'desc'): Row[] {
  const sign = direction === 'desc' ? -1 : 1;
  const keyed = rows.map((row) => ({ row, key: sortKey(row.repo, column) }));
  keyed.sort((a, b) => {
    const c = compareKeys(a.key, b.key) * sign;
    return c !== 0 ? c : collator.compare(a.row.repo.repo_name ?? '', b.row.repo.repo_name ?? '');
  });
  return keyed.map((k) => k.row);
}
