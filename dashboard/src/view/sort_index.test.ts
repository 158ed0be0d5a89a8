import { describe, expect, it } from 'vitest';
import { SortIndex, sortRows, toRows } from './sorting';
import { changedByPath } from './cells';
import type { Project, Repo } from '../api/records';

const repo = (name: string, extra: Partial<Repo> = {}): Repo => ({ path: `/w/${name}`, repo_name: name, ...extra });
const project = (name: string, ...repos: Repo[]): Project => ({ project_name: name, repos });

// Names that only a numeric, case- and accent-blind collation orders right, equal keys, and
// missing fields.
const projects = [
  project('p1', repo('item10', { built_task_count: 2, raison_detre: 'Zeta', finder_tags: ['Red'], tech_stack: ['Vue'] })),
  project('p2', repo('item9', { built_task_count: 2, raison_detre: 'élan', git_repo: true, git_behind: 1 }), repo('Item2', { last_modified: '2025-01-02T00:00:00Z' })),
  project('p3', repo('ábc', { built_task_count: 0, raison_detre: 'alpha', adherence_total: 4, adherence_score: 2 }), repo('abd', { raison_detre: 'Élan', status: 'paused' })),
  project('p4', repo('zed', { built_task_count: 7, last_modified: 1735689600, tech_stack: ['Go'], homepage_url: 'https://x' }), repo('ABC')),
];
const rows = toRows(projects);
const COLUMNS = ['repo_name', 'raison_detre', 'tags', 'built_task_count', 'test_count', 'git_status', 'adherence', 'last_modified', 'status', 'published', 'has_in_dir', 'no_such_field'];

describe('sorting by an index of the snapshot', () => {
  const index = new SortIndex(projects);
  const names = (rs: typeof rows) => rs.map((r) => r.repo.repo_name);

  it.each(COLUMNS.flatMap((c) => [[c, 'asc'], [c, 'desc']] as const))('%s %s orders as keys worked out per sort do', (column, dir) => {
    expect(names(sortRows(rows, column, dir, index))).toEqual(names(sortRows(rows, column, dir)));
  });

  it('sorts a filtered subset and falls back for rows of another snapshot', () => {
    const subset = rows.filter((_, i) => i % 2 === 0);
    expect(names(sortRows(subset, 'raison_detre', 'desc', index))).toEqual(names(sortRows(subset, 'raison_detre', 'desc')));
    const stranger = { project: projects[0], repo: repo('aaa', { built_task_count: 99 }), key: '/w/aaa' };
    expect(names(sortRows([...rows, stranger], 'built_task_count', 'desc', index))[0]).toBe('aaa');
  });

  it('ranks equal texts together, so ties fall to the name', () => {
    // "élan" and "Élan" collate equal: abd before item9 in both directions.
    for (const dir of ['asc', 'desc'] as const) {
      const order = names(sortRows(rows, 'raison_detre', dir, index));
      expect(order.indexOf('abd')).toBeLessThan(order.indexOf('item9'));
    }
  });
});

describe('counters changed between snapshots', () => {
  const before = [project('a', repo('x', { unrefined_task_count: 1, test_count: 3 }), repo('y', { built_task_count: 1 }))];
  it.each([
    ['first snapshot', [], before, []],
    ['nothing changed', before, [project('a', repo('x', { unrefined_task_count: 1, test_count: 3 }), repo('y', { built_task_count: 1 }))], []],
    ['two counters of one row', before, [project('a', repo('x', { unrefined_task_count: 2 }), repo('y', { built_task_count: 1 }))], [['/w/x', ['unrefined_task_count', 'test_count']]]],
    ['a missing counter reads as 0', before, [project('a', repo('x', { unrefined_task_count: 1, test_count: 3, later_task_count: 0 }), repo('y', { built_task_count: 1 }))], []],
    ['a new repository and a moved one', before, [project('a', repo('x', { unrefined_task_count: 1, test_count: 3 })), project('b', repo('y', { built_task_count: 4 }), repo('z', { built_task_count: 9 }))], [['/w/y', ['built_task_count']]]],
  ] as const)('%s', (_, prev, next, expected) => expect([...changedByPath(prev as Project[], next as Project[])]).toEqual(expected));
});
