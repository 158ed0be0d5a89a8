import { describe, expect, it } from 'vitest';
import { defaultFlags } from '../stores/flags';
import { filterProjects, typeCounts, type FilterOptions } from './filters';
import { gitScore, sortRows, toRows } from './sorting';
import { adherenceCell, gitCell, percentText, priorityCell, publishedCell, relativeTime, changedCounters } from './cells';
import { actionBarLines, autoLaunchTargets, newProjectsText, summedHistory, totals } from './aggregates';
import { headingLabel, COLUMNS, initialDirection, visibleColumns } from './columns';
import type { Project, Repo } from '../api/records';

const NOW = Date.parse('2025-03-10T12:00:00Z');
const repo = (name: string, extra: Partial<Repo> = {}): Repo => ({ path: `/w/${name}`, repo_name: name, ...extra });
const project = (name: string, ...repos: Repo[]): Project => ({ project_name: name, repos });

function opts(over: Partial<FilterOptions> & { flagsOn?: string[] } = {}): FilterOptions {
  const flags = defaultFlags();
  for (const f of over.flagsOn ?? []) (flags as Record<string, boolean>)[f] = true;
  return {
    flags,
    showTimeSlider: true,
    recencyLevel: 5,
    selectedTags: [],
    searchQuery: '',
    projectTypeFilter: 'all',
    includeLaterItems: false,
    now: NOW,
    ...over,
  };
}

const names = (ps: Project[]) => ps.flatMap((p) => p.repos.map((r) => r.repo_name));

describe('filters', () => {
  const data = [
    project('Acme', repo('web', { tech_stack: ['Vue'], last_modified: '2025-03-09T12:00:00+00:00', pending_task_count: 2, unrefined_task_count: 2 }),
      repo('api', { finder_tags: ['Red'], last_modified: '2024-01-01T00:00:00+00:00', pending_task_count: 1, built_task_count: 1, git_dirty: true })),
    project('tool', repo('tool', { raison_detre: 'Makes Widgets', pending_task_count: 1, later_task_count: 1, unrefined_task_count: 1 })),
  ];
  it.each([
    ['no filters', opts(), ['web', 'api', 'tool']],
    ['recency needs the flag', opts({ recencyLevel: 1 }), ['web', 'api', 'tool']],
    ['recency this week', opts({ recencyLevel: 1, flagsOn: ['featureTimeSlider'] }), ['web']],
    ['recency hidden slider', opts({ recencyLevel: 1, showTimeSlider: false, flagsOn: ['featureTimeSlider'] }), ['web', 'api', 'tool']],
    ['tag any of', opts({ selectedTags: ['Red', 'Vue'], flagsOn: ['featureRepoFilter'] }), ['web', 'api']],
    ['tags need the flag', opts({ selectedTags: ['Red'] }), ['web', 'api', 'tool']],
    ['search needs a flag', opts({ searchQuery: 'widgets' }), ['web', 'api', 'tool']],
    ['search purpose', opts({ searchQuery: ' WIDGETS ', flagsOn: ['featureProjectsHeader'] }), ['tool']],
    ['search project name keeps all', opts({ searchQuery: 'acm', flagsOn: ['featureRepoFilter'] }), ['web', 'api']],
    ['search tech stack', opts({ searchQuery: 'vue', flagsOn: ['featureRepoFilter'] }), ['web']],
    ['type commit', opts({ projectTypeFilter: 'commit' }), ['api']],
    ['type human', opts({ projectTypeFilter: 'human' }), ['api']],
    ['type ai leaves out later-only', opts({ projectTypeFilter: 'ai' }), ['web']],
    ['type ai counting later', opts({ projectTypeFilter: 'ai', includeLaterItems: true, flagsOn: ['featureIncludeLater'] }), ['web', 'tool']],
  ])('%s', (_, o, expected) => expect(names(filterProjects(data, o))).toEqual(expected));

  it('drops projects left empty and counts types over all repositories', () => {
    expect(filterProjects(data, opts({ projectTypeFilter: 'commit' })).map((p) => p.project_name)).toEqual(['Acme']);
    expect(typeCounts(data)).toEqual({ human: 1, ai: 1, commit: 1 });
  });
});

describe('sorting', () => {
  const rows = toRows([
    project('B', repo('beta', { git_repo: true, git_dirty: true, git_changed: 5, built_task_count: 2, last_modified: '2025-01-01T00:00:00+00:00' })),
    project('A', repo('Alpha', { git_repo: true, git_behind: 3, built_task_count: 2, status: 'paused' }), repo('item10', { built_task_count: 1 }), repo('item9')),
  ]);
  const order = (col: string, dir: 'asc' | 'desc') => sortRows(rows, col, dir).map((r) => r.repo.repo_name);

  it.each([
    ['repo_name', 'asc', ['Alpha', 'beta', 'item9', 'item10']],
    ['repo_name', 'desc', ['item10', 'item9', 'beta', 'Alpha']],
    ['git_status', 'desc', ['Alpha', 'beta', 'item9', 'item10']],
    ['built_task_count', 'desc', ['Alpha', 'beta', 'item10', 'item9']],
    ['built_task_count', 'asc', ['item9', 'item10', 'Alpha', 'beta']],
    ['last_modified', 'desc', ['beta', 'Alpha', 'item9', 'item10']],
    ['status', 'asc', ['Alpha', 'beta', 'item9', 'item10']],
  ] as const)('%s %s', (col, dir, expected) => expect(order(col, dir)).toEqual(expected));

  it.each([
    [{}, 0],
    [{ git_repo: true, git_state: 'none' }, 0],
    [{ git_repo: true }, 1],
    [{ git_repo: true, git_state: 'no-remote' }, 3],
    [{ git_repo: true, git_dirty: true, git_changed: 5 }, 16],
    [{ git_repo: true, git_ahead: 2 }, 8],
    [{ git_repo: true, git_behind: 3 }, 27],
  ])('git score of %j is %i', (fields, score) => expect(gitScore(repo('x', fields))).toBe(score));

  it.each([
    ['repo_name', 'asc'],
    ['raison_detre', 'asc'],
    ['built_task_count', 'desc'],
    ['has_in_dir', 'desc'],
    ['git_status', 'desc'],
    ['last_modified', 'desc'],
    ['published', 'desc'],
  ])('%s first sorts %s', (col, dir) => expect(initialDirection(col)).toBe(dir));
});

describe('cells', () => {
  it.each([
    [{}, 'No git', 'muted', 'Not a git repository'],
    [{ git_repo: true, git_branch: 'main' }, 'Clean', 'green', 'Clean working tree on main'],
    [{ git_repo: true, git_state: 'no-remote' }, 'Local only', 'muted', 'Git repo with no remote'],
    [{ git_repo: true, git_state: 'unknown' }, 'Git ?', 'muted', 'Could not read git status'],
    [{ git_repo: true, git_dirty: true }, 'Uncommitted', 'amber', 'Uncommitted'],
    [{ git_repo: true, git_dirty: true, git_changed: 4, git_ahead: 1, git_state: 'no-remote' }, '4 uncommitted · ↑1 to push', 'amber', '4 uncommitted, ↑1 to push, no remote'],
    [{ git_repo: true, git_ahead: 1, git_behind: 2, git_branch: 'dev' }, '↑1 to push · ↓2 to pull', 'red', '↑1 to push, ↓2 to pull on dev'],
  ])('git %j', (fields, text, tone, tooltip) => expect(gitCell(repo('x', fields))).toEqual({ text, tone, tooltip }));

  it.each([
    [{ homepage_url: 'https://x.test' }, 'Published', 'https://x.test', false],
    [{ presence: 'published', going_public_path: '/g.md' }, 'Published', null, true],
    [{ going_public_path: '/g.md', going_public_status: 'draft' }, 'Unpublished', null, true],
    [{}, 'Unpublished', null, false],
  ])('published %j', (fields, text, href, checklist) => {
    expect(publishedCell(repo('x', fields))).toMatchObject({ text, href, checklist });
  });

  it.each([
    [{}, '—', 'muted'],
    [{ adherence_total: 5, adherence_score: 3 }, '3/5', 'green'],
    [{ adherence_total: 5, adherence_required_total: 3, adherence_required_met: 3 }, '3/3 must', 'green'],
    [{ adherence_total: 5, adherence_required_total: 3, adherence_required_met: 2, adherence_missing: [{ label: 'Tests', tier: 'must' }] }, '2/3 must', 'amber'],
    [{ adherence_total: 9, adherence_required_total: 4, adherence_required_met: 1, adherence_missing: [{ label: 'a', tier: 'must' }, { label: 'b', tier: 'required' }, { label: 'c', tier: 'must' }] }, '1/4 must', 'red'],
  ])('standards %j', (fields, text, tone) => expect(adherenceCell(repo('x', fields))).toMatchObject({ text, tone }));

  it.each([
    ['2025-03-10T08:00:00+00:00', 'Today'],
    ['2025-03-09T08:00:00+00:00', 'Yesterday'],
    ['2025-03-05T08:00:00+00:00', '5 days ago'],
    ['2025-02-20T08:00:00+00:00', '2 weeks ago'],
    ['2024-12-01T08:00:00+00:00', '3 months ago'],
    [NOW / 1000 - 86400 * 3, '3 days ago'],
  ])('relative time %s', (v, text) => expect(relativeTime(v, NOW)).toBe(text));

  it.each([
    [3, 0, '0%'],
    [1, 3, '33%'],
    [2, 3, '67%'],
  ])('percent %i of %i', (part, total, text) => expect(percentText(part, total)).toBe(text));

  it('priority and changed counters', () => {
    expect(priorityCell(repo('x', { status: '' })).text).toBe('Focus');
    expect(priorityCell(repo('x', { status: 'archived' }))).toMatchObject({ text: 'archived', tone: 'muted' });
    expect(changedCounters(undefined, repo('x'))).toEqual([]);
    expect(changedCounters(repo('x', { built_task_count: 1 }), repo('x', { built_task_count: 2, test_count: 0 }))).toEqual(['built_task_count']);
  });
});

describe('columns', () => {
  const col = (id: string) => COLUMNS.find((c) => c.id === id)!;
  it.each([
    ['auto_refined_task_count', 'state', undefined, 'Auto-refined'],
    ['auto_refined_task_count', 'task', 7, 'Manually refine 7'],
    ['built_task_count', 'task', 0, 'Ready to check 0'],
    ['git_status', 'task', 3, 'Git'],
  ] as const)('%s in %s mode', (id, mode, total, text) => expect(headingLabel(col(id), mode, total)).toBe(text));

  it('flags gate columns and the name column cannot be hidden', () => {
    const flags = defaultFlags();
    const ids = visibleColumns({ repo_name: false, raison_detre: true }, { flags, includeLaterItems: true }).map((c) => c.id);
    expect(ids[0]).toBe('repo_name');
    expect(ids).toContain('raison_detre');
    expect(ids).not.toContain('tags');
    expect(ids).not.toContain('later_task_count');
    flags.featureIncludeLater = true;
    expect(visibleColumns({}, { flags, includeLaterItems: true }).map((c) => c.id)).toContain('later_task_count');
  });
});

describe('aggregates', () => {
  const data = [
    project('A', repo('a', { pending_task_count: 3, unrefined_task_count: 2, built_task_count: 1, closed_task_count: 4, workspace_file: 'a.code-workspace', last_modified: '2025-03-01T00:00:00+00:00',
      task_history: [{ timestamp: '2025-03-09T10:00:00+00:00', unrefined: 1, built: 1 }] })),
    project('B', repo('b', { pending_task_count: 1, auto_refined_task_count: 1, built_task_count: 2, workspace_file: 'b.code-workspace', last_modified: '2025-03-05T00:00:00+00:00',
      task_history: [{ timestamp: '2025-03-09T10:00:00+00:00', unrefined: 2 }, { timestamp: '2025-03-08T10:00:00+00:00', refined: 1 }] })),
  ];

  it('sums history per time stamp in time order and ends with now', () => {
    const h = summedHistory(data, totals(data), '2025-03-10T12:00:00+00:00');
    expect(h.map((p) => [p.timestamp.slice(0, 10), p.total])).toEqual([
      ['2025-03-08', 1],
      ['2025-03-09', 3],
      ['2025-03-10', 3],
    ]);
    expect(h[2]).toMatchObject({ built: 3, closed: 4, later: 0 });
  });

  it('builds single and combined action lines', () => {
    expect(actionBarLines(data).map((l) => [l.text, l.button])).toEqual([
      ['a has 2 items that need auto-refinement', 'Launch a'],
      ['b has 1 items that need manual refinement', 'Launch b'],
      ['2 projects have 3 items that need checking', 'Launch 2 projects'],
      ['2 projects have 4 items that need manual refinement or checking', 'Launch 2 projects'],
      ['2 projects have 6 items that are incomplete', 'Launch 2 projects'],
    ]);
  });

  it.each([
    [new Set<string>(), 1, []],
    [new Set(['built']), 1, ['/w/b/b.code-workspace']],
    [new Set(['built']), 'unlimited', ['/w/b/b.code-workspace', '/w/a/a.code-workspace']],
    [new Set(['unrefined']), 5, ['/w/a/a.code-workspace']],
  ] as const)('auto-launch %j limit %s', (conds, limit, expected) => {
    expect(autoLaunchTargets(data, conds as Set<string>, limit)).toEqual(expected);
  });

  it.each([
    [['a'], 'a'],
    [['a', 'b', 'c'], 'a, b, c'],
    [['a', 'b', 'c', 'd', 'e'], 'a, b, c +2 more'],
  ])('new project names %j', (list, text) => expect(newProjectsText(list)).toBe(text));
});
