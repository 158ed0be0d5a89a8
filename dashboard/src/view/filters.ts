// Which repositories the projects page shows.
import type { Flags } from '../stores/flags';
import type { Project, Repo } from '../api/records';

export const RECENCY_LEVELS: { label: string; days: number | null }[] = [
  { label: 'Today', days: 1 },
  { label: 'This week', days: 7 },
  { label: 'This month', days: 30 },
  { label: 'This quarter', days: 90 },
  { label: 'This year', days: 365 },
  { label: 'All time', days: null },
];

export type ProjectType = 'all' | 'human' | 'ai' | 'commit';

export interface FilterOptions {
  flags: Flags;
  showTimeSlider: boolean;
  recencyLevel: number;
  selectedTags: string[];
  searchQuery: string;
  projectTypeFilter: ProjectType;
  includeLaterItems: boolean;
  now: number; // milliseconds
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Milliseconds since the epoch of a last-modified value (timestamp text or seconds), 0 when unknown.
export function timeOf(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v * 1000 : 0;
  if (typeof v === 'string' && v) {
    const t = Date.parse(v);
    return Number.isNaN(t) ? 0 : t;
  }
  return 0;
}

function hasActiveTasks(r: Repo, countLater: boolean): boolean {
  if (countLater) return num(r.pending_task_count) > 0;
  return num(r.pending_task_count) - num(r.later_task_count) > 0;
}

export function needsHuman(r: Repo, countLater = false): boolean {
  return hasActiveTasks(r, countLater) && (num(r.auto_refined_task_count) > 0 || num(r.built_task_count) > 0);
}

export function aiWorkable(r: Repo, countLater = false): boolean {
  return hasActiveTasks(r, countLater) && (num(r.unrefined_task_count) > 0 || num(r.refined_task_count) > 0);
}

function matchesType(r: Repo, type: ProjectType, countLater: boolean): boolean {
  switch (type) {
    case 'commit':
      return r.git_dirty === true;
    case 'human':
      return needsHuman(r, countLater);
    case 'ai':
      return aiWorkable(r, countLater);
    default:
      return true;
  }
}

function searchText(r: Repo): string {
  return [
    r.repo_name,
    r.raison_detre,
    r.path,
    (r.tech_stack ?? []).join(' '),
    (r.finder_tags ?? []).join(' '),
    r.status,
    r.notes,
  ]
    .map((x) => (typeof x === 'string' ? x : ''))
    .join(' ')
    .toLowerCase();
}

export function filterProjects(projects: Project[], o: FilterOptions): Project[] {
  const countLater = o.flags.featureIncludeLater && o.includeLaterItems;
  const level = RECENCY_LEVELS[o.recencyLevel] ?? RECENCY_LEVELS[5];
  const useRecency = o.flags.featureTimeSlider && o.showTimeSlider && level.days !== null;
  const tags = o.flags.featureRepoFilter ? o.selectedTags : [];
  const query =
    o.flags.featureRepoFilter || o.flags.featureProjectsHeader ? o.searchQuery.trim().toLowerCase() : '';
  const out: Project[] = [];
  for (const p of projects) {
    let repos = p.repos;
    if (useRecency) {
      const limit = o.now - (level.days as number) * 86400000;
      repos = repos.filter((r) => timeOf(r.last_modified) >= limit);
    }
    if (tags.length > 0) {
      repos = repos.filter((r) => tags.some((t) => (r.finder_tags ?? []).includes(t) || (r.tech_stack ?? []).includes(t)));
    }
    if (query && !(p.project_name ?? '').toLowerCase().includes(query)) {
      repos = repos.filter((r) => searchText(r).includes(query));
    }
    if (o.projectTypeFilter !== 'all') repos = repos.filter((r) => matchesType(r, o.projectTypeFilter, countLater));
    if (repos.length > 0) out.push(repos === p.repos ? p : { ...p, repos });
  }
  return out;
}

// Counts for the project-type switch, over every repository.
export function typeCounts(projects: Project[], countLater = false): { human: number; ai: number; commit: number } {
  const c = { human: 0, ai: 0, commit: 0 };
  for (const p of projects)
    for (const r of p.repos) {
      if (needsHuman(r, countLater)) c.human++;
      if (aiWorkable(r, countLater)) c.ai++;
      if (r.git_dirty === true) c.commit++;
    }
  return c;
}

// Every tag known: Finder tags and tech-stack labels, sorted.
export function allTags(projects: Project[]): string[] {
  const set = new Set<string>();
  for (const p of projects)
    for (const r of p.repos) {
      for (const t of r.finder_tags ?? []) set.add(t);
      for (const t of r.tech_stack ?? []) set.add(t);
    }
  return [...set].sort((a, b) => a.localeCompare(b));
}
