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

// Sort keys of every repository of one snapshot, worked out once per column and kept while the
// snapshot lasts. Texts become ranks in collation order, so a sort compares numbers only.
export class SortIndex {
  private readonly position = new Map<Repo, number>();
  private readonly repos: Repo[] = [];
  private readonly byColumn = new Map<string, Float64Array>();
  private names: Float64Array | null = null;

  constructor(projects: Project[]) {
    for (const p of projects)
      for (const r of p.repos) {
        if (this.position.has(r)) continue;
        this.position.set(r, this.repos.length);
        this.repos.push(r);
      }
  }

  indexOf(repo: Repo): number | undefined {
    return this.position.get(repo);
  }

  keys(column: string): Float64Array {
    // The name column's keys are the tie-breaking name ranks: one collation sort serves both.
    if (column === 'repo_name') return this.nameRanks();
    let keys = this.byColumn.get(column);
    if (!keys) {
      keys = ranks(this.repos.map((r) => sortKey(r, column)), compareKeys);
      this.byColumn.set(column, keys);
    }
    return keys;
  }

  nameRanks(): Float64Array {
    this.names ??= ranks(this.repos.map((r) => sortKey(r, 'repo_name')), compareKeys);
    return this.names;
  }
}

// Numbers stand for themselves; anything else gets its place in order, equal values one place.
function ranks<T>(values: T[], compare: (a: T, b: T) => number): Float64Array {
  const out = new Float64Array(values.length);
  if (values.every((v) => typeof v === 'number')) {
    values.forEach((v, i) => (out[i] = v as number));
    return out;
  }
  const order = values.map((_, i) => i).sort((a, b) => compare(values[a], values[b]));
  let rank = 0;
  order.forEach((i, k) => {
    if (k > 0 && compare(values[order[k - 1]], values[i]) !== 0) rank++;
    out[i] = rank;
  });
  return out;
}

// Sorted by the column; ties always by repository name ascending. With an index of the snapshot
// the rows come from, the keys are read from it instead of being worked out again.
export function sortRows(rows: Row[], column: string, direction: 'asc' | 'desc', index?: SortIndex): Row[] {
  const sign = direction === 'desc' ? -1 : 1;
  const at = index ? rows.map((row) => index.indexOf(row.repo)) : [];
  if (index && at.every((i) => i !== undefined)) {
    const keys = index.keys(column);
    const names = index.nameRanks();
    const order = rows.map((_, i) => i);
    order.sort((a, b) => {
      const ia = at[a] as number;
      const ib = at[b] as number;
      return (keys[ia] - keys[ib]) * sign || names[ia] - names[ib];
    });
    return order.map((i) => rows[i]);
  }
  const keyed = rows.map((row) => ({ row, key: sortKey(row.repo, column) }));
  keyed.sort((a, b) => {
    const c = compareKeys(a.key, b.key) * sign;
    return c !== 0 ? c : collator.compare(a.row.repo.repo_name ?? '', b.row.repo.repo_name ?? '');
  });
  return keyed.map((k) => k.row);
}
