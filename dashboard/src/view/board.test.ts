import { describe, expect, it } from 'vitest';
import type { TaskEntry } from '../api/records';
import { boardColumns, builtTasks, deleteDeltas, neighbourColumn, placementDeltas, planMove, type BoardMode } from './board';

const task = (name: string, subdirectory: string, extra: Partial<TaskEntry> = {}): TaskEntry => ({
  name,
  path: `/w/app/.in/${name}`,
  title: name,
  subdirectory,
  readiness: subdirectory,
  roadmap: 'now',
  modified_time: 100,
  ...extra,
});

const ITEMS: TaskEntry[] = [
  task('old.md', 'unrefined', { modified_time: 10 }),
  task('new.md', 'unrefined', { modified_time: 30 }),
  task('mid.md', 'unrefined', { modified_time: 20 }),
  task('r.md', 'refined', { roadmap: 'next' }),
  task('l.md', 'later', { readiness: 'refined', roadmap: 'later' }),
  task('b.md', 'built'),
  task('f.md', 'ux-issues', { readiness: 'unrefined' }),
  task('c.md', 'closed', { readiness: 'unrefined' }), // closed by delete: its lines still say open
  task('rc.md', 'unrefined', { roadmap: 'closed' }), // closed through its roadmap line
  task('odd.md', 'somewhere'),
];

const layout = (mode: BoardMode, showClosed: boolean) =>
  Object.fromEntries(boardColumns(ITEMS, mode, showClosed).map((c) => [c.key, c.cards.map((t) => t.name)]));

describe('board grouping', () => {
  it.each<[BoardMode, boolean, Record<string, string[]>]>([
    [
      'readiness',
      false,
      {
        'ux-issues': ['f.md'],
        unrefined: ['old.md', 'mid.md', 'new.md', 'odd.md'],
        'auto-refined': [],
        refined: ['r.md'],
        later: ['l.md'],
        built: ['b.md'],
        checked: [],
      },
    ],
    [
      'readiness',
      true,
      {
        'ux-issues': ['f.md'],
        unrefined: ['old.md', 'mid.md', 'new.md', 'odd.md'],
        'auto-refined': [],
        refined: ['r.md'],
        later: ['l.md'],
        built: ['b.md'],
        checked: [],
        closed: ['c.md', 'rc.md'],
      },
    ],
    ['roadmap', false, { now: ['old.md', 'mid.md', 'new.md', 'b.md', 'f.md', 'odd.md'], next: ['r.md'], later: ['l.md'] }],
    [
      'roadmap',
      true,
      { now: ['old.md', 'mid.md', 'new.md', 'b.md', 'f.md', 'odd.md'], next: ['r.md'], later: ['l.md'], closed: ['c.md', 'rc.md'] },
    ],
  ])('%s board, closed shown: %s', (mode, showClosed, expected) => {
    expect(layout(mode, showClosed)).toEqual(expected);
    expect(Object.keys(layout(mode, showClosed))).toEqual(Object.keys(expected)); // column order
  });

  it('next-step headings on the readiness board only', () => {
    expect(boardColumns([], 'readiness', true, 'task').map((c) => c.label)).toEqual([
      'Feedback',
      'autorefine',
      'manually refine',
      'build',
      'later',
      'manually check',
      'push',
      'closed',
    ]);
    expect(boardColumns([], 'roadmap', false, 'task').map((c) => c.label)).toEqual(['Now', 'Next', 'Later']);
  });

  it('the review queue holds open built tasks, oldest first', () => {
    const items = [task('b2.md', 'built', { modified_time: 9 }), task('b1.md', 'refined', { readiness: 'built', modified_time: 1 }), task('x.md', 'closed', { readiness: 'built' })];
    expect(builtTasks(items).map((t) => t.name)).toEqual(['b1.md', 'b2.md']);
  });

  it('keyboard neighbours stop at the ends', () => {
    const cols = boardColumns([], 'roadmap', false);
    expect([neighbourColumn(cols, 'now', -1), neighbourColumn(cols, 'now', 1), neighbourColumn(cols, 'later', 1)]).toEqual([null, 'next', null]);
  });
});

describe('counter deltas', () => {
  it.each<[string, TaskEntry, string, BoardMode, object, object]>([
    // name, card, column, board: the request's fields and the counter changes
    [
      'unrefined to refined',
      task('a.md', 'unrefined'),
      'refined',
      'readiness',
      { target_subdirectory: 'refined', readiness: 'refined' },
      { unrefined_task_count: -1, refined_task_count: 1 },
    ],
    [
      'refined to closed',
      task('a.md', 'refined'),
      'closed',
      'readiness',
      { target_subdirectory: 'closed', readiness: 'closed' },
      { refined_task_count: -1, closed_task_count: 1, pending_task_count: -1, now_task_count: -1 },
    ],
    [
      'closed to refined',
      task('a.md', 'closed', { readiness: 'closed', roadmap: 'next' }),
      'refined',
      'readiness',
      { target_subdirectory: 'refined', readiness: 'refined' },
      { closed_task_count: -1, refined_task_count: 1, pending_task_count: 1, next_task_count: 1 },
    ],
    [
      'closed through its roadmap, reopened for now',
      task('a.md', 'closed', { readiness: 'closed', roadmap: 'closed' }),
      'built',
      'readiness',
      { target_subdirectory: 'built', readiness: 'built', roadmap: 'now' },
      { closed_task_count: -1, built_task_count: 1, pending_task_count: 1, now_task_count: 1 },
    ],
    [
      'feedback to unrefined',
      task('a.md', 'ux-issues', { readiness: 'unrefined' }),
      'unrefined',
      'readiness',
      { target_subdirectory: 'unrefined', readiness: 'unrefined' },
      { usability_issue_count: -1, unrefined_task_count: 1, pending_task_count: 1, now_task_count: 1 },
    ],
    [
      'unrefined to feedback',
      task('a.md', 'unrefined', { roadmap: 'later' }),
      'ux-issues',
      'readiness',
      { target_subdirectory: 'ux-issues', readiness: 'ux-issues' },
      { unrefined_task_count: -1, usability_issue_count: 1, pending_task_count: -1 },
    ],
    [
      'unrefined to later',
      task('a.md', 'unrefined'),
      'later',
      'readiness',
      { target_subdirectory: 'later', readiness: 'later' },
      { unrefined_task_count: -1, later_task_count: 1 },
    ],
    [
      'now to next',
      task('a.md', 'refined'),
      'next',
      'roadmap',
      { target_subdirectory: 'refined', roadmap: 'next' },
      { now_task_count: -1, next_task_count: 1 },
    ],
    [
      'next to closed',
      task('a.md', 'built', { roadmap: 'next' }),
      'closed',
      'roadmap',
      { target_subdirectory: 'built', roadmap: 'closed' },
      { built_task_count: -1, closed_task_count: 1, pending_task_count: -1, next_task_count: -1 },
    ],
    [
      'closed back to later, keeping its readiness',
      task('a.md', 'closed', { readiness: 'refined', roadmap: 'now' }),
      'later',
      'roadmap',
      { target_subdirectory: 'refined', readiness: 'refined', roadmap: 'later' },
      { closed_task_count: -1, refined_task_count: 1, pending_task_count: 1 },
    ],
    [
      'closed without a readiness back to now',
      task('a.md', 'closed', { readiness: 'closed', roadmap: 'closed' }),
      'now',
      'roadmap',
      { target_subdirectory: 'unrefined', readiness: 'unrefined', roadmap: 'now' },
      { closed_task_count: -1, unrefined_task_count: 1, pending_task_count: 1, now_task_count: 1 },
    ],
  ])('move %s', (_name, card, column, mode, request, deltas) => {
    const planned = planMove(card, column, mode)!;
    expect(planned.request).toEqual({ task_path: card.path, ...request });
    expect(planned.deltas).toEqual(deltas);
    expect(boardColumns([planned.next], mode, true).find((c) => c.key === column)?.cards).toEqual([planned.next]);
  });

  it.each<[TaskEntry, string, BoardMode]>([
    [task('a.md', 'refined'), 'refined', 'readiness'],
    [task('a.md', 'refined', { roadmap: 'next' }), 'next', 'roadmap'],
    [task('a.md', 'closed', { readiness: 'unrefined' }), 'closed', 'roadmap'],
  ])('a drop on its own column sends nothing: %j to %s', (card, column, mode) => {
    expect(planMove(card, column, mode)).toBeNull();
  });

  it.each<[string, TaskEntry | null, object]>([
    ['a refined card', task('a.md', 'refined', { roadmap: 'later' }), { refined_task_count: -1, closed_task_count: 1, pending_task_count: -1 }],
    ['a built card (verify)', task('a.md', 'built'), { built_task_count: -1, closed_task_count: 1, pending_task_count: -1, now_task_count: -1 }],
    ['a feedback card', task('a.md', 'ux-issues'), { usability_issue_count: -1, closed_task_count: 1 }],
    ['a closed card', task('a.md', 'closed'), {}],
    ['a task not on the board', null, { unrefined_task_count: -1, closed_task_count: 1, pending_task_count: -1 }],
  ])('delete %s', (_name, card, deltas) => {
    expect(deleteDeltas(card)).toEqual(deltas);
  });

  it('undo reverses a delete exactly', () => {
    const card = task('a.md', 'later', { roadmap: 'next' });
    const undo = placementDeltas({ state: 'closed' }, { state: 'later', roadmap: 'next' });
    const sum = { ...deleteDeltas(card) } as Record<string, number>;
    for (const [k, v] of Object.entries(undo)) sum[k] = (sum[k] ?? 0) + (v as number);
    expect(Object.values(sum).every((v) => v === 0)).toBe(true);
  });
});
