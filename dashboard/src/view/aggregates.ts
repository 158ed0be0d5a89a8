// Totals over all repositories, the history behind the sparkline, and the action bar's lines.
import type { HistoryPoint, InboxEntry, Project, Repo } from '../api/records';
import { timeOf } from './filters';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export interface Totals {
  projects: number;
  repos: number;
  activeRepos: number;
  tasks: number;
  refined: number;
  autoRefined: number;
  unrefined: number;
  later: number;
  now: number;
  next: number;
  built: number;
  checked: number;
  closed: number;
  feedback: number;
  tests: number;
  gitRepos: number;
}

export function totals(projects: Project[]): Totals {
  const t: Totals = {
    projects: projects.length,
    repos: 0,
    activeRepos: 0,
    tasks: 0,
    refined: 0,
    autoRefined: 0,
    unrefined: 0,
    later: 0,
    now: 0,
    next: 0,
    built: 0,
    checked: 0,
    closed: 0,
    feedback: 0,
    tests: 0,
    gitRepos: 0,
  };
  for (const p of projects)
    for (const r of p.repos) {
      t.repos++;
      if (r.status === 'active') t.activeRepos++;
      t.tasks += num(r.pending_task_count);
      t.refined += num(r.refined_task_count);
      t.autoRefined += num(r.auto_refined_task_count);
      t.unrefined += num(r.unrefined_task_count);
      t.later += num(r.later_task_count);
      t.now += num(r.now_task_count);
      t.next += num(r.next_task_count);
      t.built += num(r.built_task_count);
      t.checked += num(r.checked_task_count);
      t.closed += num(r.closed_task_count);
      t.feedback += num(r.usability_issue_count);
      t.tests += num(r.test_count);
      if (r.git_repo) t.gitRepos++;
    }
  return t;
}

// Column totals for the count headings, by field name.
export function columnTotals(t: Totals): Record<string, number> {
  return {
    unrefined_task_count: t.unrefined,
    auto_refined_task_count: t.autoRefined,
    refined_task_count: t.refined,
    later_task_count: t.later,
    built_task_count: t.built,
    checked_task_count: t.checked,
    usability_issue_count: t.feedback,
    test_count: t.tests,
  };
}

const HISTORY_FIELDS = ['refined', 'auto_refined', 'unrefined', 'later', 'now', 'next', 'built', 'closed', 'usability_issues'] as const;

export interface SumPoint extends Required<Omit<HistoryPoint, 'timestamp'>> {
  timestamp: string;
}

// Every repository's history summed per time stamp, then a last point for now.
export function summedHistory(projects: Project[], current: Totals, nowIso: string): SumPoint[] {
  const byTime = new Map<string, SumPoint>();
  for (const p of projects)
    for (const r of p.repos)
      for (const h of r.task_history ?? []) {
        if (!h || typeof h.timestamp !== 'string') continue;
        let point = byTime.get(h.timestamp);
        if (!point) {
          point = { timestamp: h.timestamp, total: 0, refined: 0, auto_refined: 0, unrefined: 0, later: 0, now: 0, next: 0, built: 0, closed: 0, usability_issues: 0 };
          byTime.set(h.timestamp, point);
        }
        for (const f of HISTORY_FIELDS) point[f] += num(h[f]);
      }
  const points = [...byTime.values()].sort((a, b) => timeOf(a.timestamp) - timeOf(b.timestamp));
  points.push({
    timestamp: nowIso,
    total: 0,
    refined: current.refined,
    auto_refined: current.autoRefined,
    unrefined: current.unrefined,
    later: 0,
    now: current.now,
    next: current.next,
    built: current.built,
    closed: current.closed,
    usability_issues: current.feedback,
  });
  for (const pt of points) pt.total = pt.refined + pt.auto_refined + pt.unrefined + pt.later + pt.usability_issues;
  return points;
}

export const CONDITIONS = [
  { key: 'unrefined', field: 'unrefined_task_count', phrase: 'need auto-refinement' },
  { key: 'auto-refined', field: 'auto_refined_task_count', phrase: 'need manual refinement' },
  { key: 'refined', field: 'refined_task_count', phrase: 'are ready to be built' },
  { key: 'built', field: 'built_task_count', phrase: 'need checking' },
] as const;

const COMBINED = [
  { keys: ['auto-refined', 'built'], phrase: 'need manual refinement or checking' },
  { keys: ['unrefined', 'refined'], phrase: 'need auto-refinement or building' },
  { keys: ['unrefined', 'auto-refined', 'refined', 'built'], phrase: 'are incomplete' },
];

export interface ActionLine {
  text: string;
  button: string;
  repos: Repo[];
}

function lineFor(repos: Repo[], count: (r: Repo) => number, phrase: string): ActionLine {
  const items = repos.reduce((s, r) => s + count(r), 0);
  const subject = repos.length === 1 ? `${repos[0].repo_name} has ${items}` : `${repos.length} projects have ${items}`;
  const button = repos.length === 1 ? `Launch ${repos[0].repo_name}` : `Launch ${repos.length} projects`;
  return { text: `${subject} items that ${phrase}`, button, repos };
}

export function actionBarLines(projects: Project[]): ActionLine[] {
  const all = projects.flatMap((p) => p.repos);
  const byCondition = new Map<string, Repo[]>();
  const lines: ActionLine[] = [];
  for (const c of CONDITIONS) {
    const repos = all.filter((r) => num(r[c.field]) > 0);
    byCondition.set(c.key, repos);
    if (repos.length) lines.push(lineFor(repos, (r) => num(r[c.field]), c.phrase));
  }
  for (const combo of COMBINED) {
    const present = combo.keys.filter((k) => (byCondition.get(k) ?? []).length > 0);
    if (present.length < 2) continue;
    const fields = CONDITIONS.filter((c) => combo.keys.includes(c.key)).map((c) => c.field);
    const repos = all.filter((r) => fields.some((f) => num(r[f]) > 0));
    lines.push(lineFor(repos, (r) => fields.reduce((s, f) => s + num(r[f]), 0), combo.phrase));
  }
  return lines;
}

const CONDITION_FIELDS: Record<string, string> = Object.fromEntries(CONDITIONS.map((c) => [c.key, c.field]));

export function byNewest(repos: Repo[]): Repo[] {
  return [...repos].sort((a, b) => timeOf(b.last_modified) - timeOf(a.last_modified));
}

// Workspaces the auto-launch would open: newest first, at most `limit`.
export function autoLaunchTargets(projects: Project[], conditions: Set<string>, limit: number | 'unlimited'): string[] {
  if (conditions.size === 0) return [];
  const fields = [...conditions].map((c) => CONDITION_FIELDS[c]).filter(Boolean);
  const repos = projects.flatMap((p) => p.repos).filter((r) => r.workspace_file && fields.some((f) => num(r[f]) > 0));
  const chosen = byNewest(repos);
  return (limit === 'unlimited' ? chosen : chosen.slice(0, limit)).map((r) => `${r.path}/${r.workspace_file}`);
}

// Names of new repositories for the "New project found" toast.
export function newProjectsText(names: string[]): string {
  const shown = names.slice(0, 3).join(', ');
  return names.length > 3 ? `${shown} +${names.length - 3} more` : shown;
}

// What the router filed between two snapshots: notes gone from the main inbox while a project's
// unrefined count rose. The watcher sees only the two folders change, so several notes and
// several projects in one step are named together.
export function filedNotes(
  before: { inbox: InboxEntry[]; projects: Project[] },
  after: { inbox: InboxEntry[]; projects: Project[] },
): string[] {
  const still = new Set(after.inbox.map((i) => i.path));
  const gone = before.inbox.filter((i) => !still.has(i.path) && !i.is_dir).map((i) => i.name);
  if (gone.length === 0) return [];
  const counts = new Map<string, number>();
  for (const p of before.projects) for (const r of p.repos ?? []) counts.set(r.path, Number(r.unrefined_task_count ?? 0));
  const into: string[] = [];
  for (const p of after.projects) {
    for (const r of p.repos ?? []) {
      const was = counts.get(r.path);
      if (was !== undefined && Number(r.unrefined_task_count ?? 0) > was) into.push(r.repo_name);
    }
  }
  if (into.length === 0) return [];
  if (into.length === 1) return gone.map((name) => `Filed ${name} into ${into[0]}`);
  return [`Filed ${gone.join(', ')} into ${into.join(', ')}`];
}
