// Figures of the stats page and the header's memory badges, computed from the shared store.
import { timeOf } from './filters';
import type { SparkPoint } from './sparkline';
import type { Repo } from '../api/records';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const DAY_MS = 24 * 60 * 60 * 1000;
export const DAY = DAY_MS;
export const WEEK = 7 * DAY_MS;

const signed = (n: number) => (n > 0 ? `+${n}` : `${n}`);
const done = (p: SparkPoint) => p.built + p.closed;

// Change of the done count (built + closed) over a window ending now: against the last point older
// than the window, or the first point when none is.
export function doneDelta(history: SparkPoint[], windowMs: number, now: number): string {
  if (history.length < 2) return '—';
  const cutoff = now - windowMs;
  let reference = history[0];
  for (const p of history) if (timeOf(p.timestamp) < cutoff) reference = p;
  return signed(done(history[history.length - 1]) - done(reference));
}

export function activeRepos(repos: Repo[], now: number): number {
  return repos.filter((r) => r.last_modified !== undefined && now - timeOf(r.last_modified) <= WEEK).length;
}

export function publishedRepos(repos: Repo[]): number {
  return repos.filter((r) => r.presence === 'published' || !!r.homepage_url).length;
}

export interface Kelpify {
  average: string;
  allMust: string;
  missing: { label: string; count: number }[];
}

export function kelpify(repos: Repo[]): Kelpify {
  const scored = repos.filter((r) => num(r.adherence_total) > 0);
  const average = scored.length
    ? `${Math.round(scored.reduce((s, r) => s + (num(r.adherence_score) / num(r.adherence_total)) * 100, 0) / scored.length)}%`
    : '—';
  const withMust = repos.filter((r) => num(r.adherence_required_total) > 0);
  const met = withMust.filter((r) => num(r.adherence_required_met) >= num(r.adherence_required_total)).length;
  const counts = new Map<string, number>();
  for (const r of repos)
    for (const m of r.adherence_missing ?? []) {
      const label = typeof m === 'string' ? m : m?.label;
      if (label) counts.set(label, (counts.get(label) ?? 0) + 1);
    }
  const missing = [...counts.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 5)
    .map(([label, count]) => ({ label, count }));
  return { average, allMust: `${met} / ${withMust.length}`, missing };
}

export const COVERAGE = [
  { label: '.in/ directory', hint: 'Repos with task inbox', has: (r: Repo) => !!r.has_in_dir },
  { label: 'CLAUDE.md', hint: 'Repos with AI instructions', has: (r: Repo) => !!r.has_claude_md },
  { label: 'spec.md', hint: 'Repos with _docs/spec.md', has: (r: Repo) => !!r.has_spec_md },
  { label: 'design.md', hint: 'Repos with _docs/design.md', has: (r: Repo) => !!r.has_design_md },
  { label: 'JTBD', hint: 'Repos with Jobs to be Done', has: (r: Repo) => !!r.has_jtbd },
  { label: '.code-workspace', hint: 'Repos with workspace file', has: (r: Repo) => !!r.has_workspace },
  { label: 'Blog post', hint: 'Repos with a blog post about them', has: (r: Repo) => !!r.blog_url },
  { label: 'Going-public checklist', hint: 'Repos with _docs/public/index.html', has: (r: Repo) => !!r.going_public_path },
];

export const seconds = (v: number) => `${v.toFixed(1)}s`;

export interface BenchmarkSummary {
  latest: string;
  average: string;
  best: string;
  runs: number;
}

// Over the successful runs that carry a time.
export function benchmarkSummary(results: unknown[]): BenchmarkSummary {
  const times = results
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && (r as Record<string, unknown>).success === true)
    .map((r) => r.total_seconds)
    .filter((t): t is number => typeof t === 'number' && Number.isFinite(t));
  if (!times.length) return { latest: '—', average: '—', best: '—', runs: 0 };
  return {
    latest: seconds(times[times.length - 1]),
    average: seconds(times.reduce((a, b) => a + b, 0) / times.length),
    best: seconds(Math.min(...times)),
    runs: times.length,
  };
}

// "1.2 GB" from 1024 MB up, else whole "MB"; the badge form drops the blank and the "B".
export function memorySize(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}
export function badgeSize(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)}G` : `${Math.round(mb)}M`;
}

export interface MemoryProcess {
  name: string;
  mb: number;
  level: 'green' | 'amber' | 'red';
}

export function memoryProcesses(list: unknown[]): MemoryProcess[] {
  return list
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .filter((p) => typeof p.name === 'string' && typeof p.mb === 'number')
    .map((p) => ({
      name: p.name as string,
      mb: p.mb as number,
      level: p.level === 'red' || p.level === 'amber' ? p.level : 'green',
    }));
}

// The header shows its badges only while memory is short.
export function showMemoryBadges(systemFreePct: number | null, processes: MemoryProcess[]): boolean {
  return systemFreePct !== null && systemFreePct < 20 && processes.length > 0;
}
