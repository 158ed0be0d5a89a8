import { describe, expect, it } from 'vitest';
import type { TaskEntry } from '../api/records';
import { fakePage } from '../test_support/fake_page';
import { deleteDeltas, planMove } from '../view/board';
import { deleteLooseItem, excludeItem, routeInboxNow } from './inbox';
import { setDesktopAutoImport } from './folders';
import { registerRootHandlers } from './root_handlers';
import { METADATA_ONLY, addTask, deleteTask, moveTask } from './tasks';

const REPO = '/w/app';
const COUNTS = { unrefined_task_count: 2, refined_task_count: 1, built_task_count: 1, closed_task_count: 0, pending_task_count: 4, now_task_count: 4 };

function setup() {
  const fake = fakePage();
  registerRootHandlers(fake.page);
  fake.data.replaceAll({ projects: [{ project_name: 'P', repos: [{ path: REPO, repo_name: 'app', ...COUNTS }] }] });
  const counts = () => {
    const r = fake.data.findRepo(REPO)!;
    return Object.fromEntries(Object.keys(COUNTS).map((k) => [k, r[k]]));
  };
  // A card view that records what the panel was asked to show.
  const shown: string[] = [];
  const view = {
    remove: () => shown.push('removed'),
    putBack: () => shown.push('back'),
    place: (t: TaskEntry) => shown.push(`placed in ${t.subdirectory}`),
    reload: () => shown.push('reload'),
  };
  return { ...fake, counts, shown, view };
}

const card = (subdirectory: string): TaskEntry => ({ name: 't.md', path: `${REPO}/.in/t.md`, title: 'T', subdirectory, readiness: subdirectory, roadmap: 'now' });
const stamp = { timestamp: 't' };

describe('moving a card', () => {
  it('moves the counters at once and keeps them on success', () => {
    const { page, emit, sent, counts, shown, view } = setup();
    moveTask(page, REPO, planMove(card('unrefined'), 'refined', 'readiness')!, view);
    expect(sent).toEqual([{ type: 'move_task_item', task_path: `${REPO}/.in/t.md`, target_subdirectory: 'refined', readiness: 'refined' }]);
    expect(counts()).toMatchObject({ unrefined_task_count: 1, refined_task_count: 2, pending_task_count: 4 });
    emit({ type: 'move_task_item_result', ...stamp, success: true, task_name: 't.md', new_path: 'x', target_subdirectory: 'refined', message: 'm' });
    expect(counts()).toMatchObject({ unrefined_task_count: 1, refined_task_count: 2 });
    expect(shown).toEqual(['placed in refined']);
  });

  it.each([
    ['a refused move', 'Task file not found', [{ title: 'Could not move task', message: 'Task file not found', priority: 'high' }]],
    ['a metadata-only change', METADATA_ONLY, []],
  ])('%s puts the counters back and reads the board again', (_name, message, toastList) => {
    const { page, emit, counts, shown, view, toasts } = setup();
    moveTask(page, REPO, planMove(card('built'), 'closed', 'readiness')!, view);
    expect(counts()).toMatchObject({ built_task_count: 0, closed_task_count: 1, pending_task_count: 3 });
    emit({ type: 'move_task_item_result', ...stamp, success: false, task_name: 't.md', message });
    expect(counts()).toEqual(COUNTS);
    expect(shown).toEqual(['placed in closed', 'reload']);
    expect(toasts).toEqual(toastList);
  });
});

describe('delete and undo', () => {
  it('the reply brings the Undo toast; undo restores from the closed path and puts the counters back', () => {
    const { page, emit, sent, counts, shown, view, toasts } = setup();
    const t = card('refined');
    deleteTask(page, { path: t.path, title: 'T' }, REPO, deleteDeltas(t), view);
    expect(counts()).toMatchObject({ refined_task_count: 0, closed_task_count: 1, pending_task_count: 3, now_task_count: 3 });
    expect(toasts).toEqual([]); // reported by the reply, not the send
    emit({ type: 'delete_task_item_result', ...stamp, original_path: t.path, success: true, message: 'Moved to closed: t.md', closed_path: `${REPO}/.in/closed/t-2.md` });
    expect(toasts).toMatchObject([{ title: 'Deleted', message: 'T moved to closed', duration: 8000, action: { label: 'Undo' } }]);
    toasts[0].action!.run();
    expect(sent.at(-1)).toEqual({ type: 'restore_task_item', item_path: t.path, closed_path: `${REPO}/.in/closed/t-2.md` });
    expect(counts()).toEqual(COUNTS);
    emit({ type: 'restore_task_item_result', ...stamp, success: true, message: 'Restored t.md' });
    expect(counts()).toEqual(COUNTS);
    expect(shown).toEqual(['removed', 'back']);
  });

  it('a refused delete brings the card and counters back', () => {
    const { page, emit, counts, shown, view, toasts } = setup();
    const t = card('unrefined');
    deleteTask(page, { path: t.path, title: 'T' }, REPO, deleteDeltas(t), view);
    emit({ type: 'delete_task_item_result', ...stamp, original_path: t.path, success: false, message: 'File not found: x' });
    expect(counts()).toEqual(COUNTS);
    expect(shown).toEqual(['removed', 'back', 'reload']);
    expect(toasts).toEqual([{ title: 'Could not delete', message: 'File not found: x', priority: 'high' }]);
  });

  it('a refused undo takes the card and counters out again and says why', () => {
    const { page, emit, counts, shown, view, toasts } = setup();
    const t = card('built'); // as the review queue verifies it
    deleteTask(page, { path: t.path, title: 'T' }, REPO, deleteDeltas(t), view);
    emit({ type: 'delete_task_item_result', ...stamp, original_path: t.path, success: true, message: 'm', closed_path: 'c' });
    toasts[0].action!.run();
    emit({ type: 'restore_task_item_result', ...stamp, success: false, message: '' });
    expect(counts()).toMatchObject({ built_task_count: 0, closed_task_count: 1, pending_task_count: 3 });
    expect(shown).toEqual(['removed', 'back', 'removed']);
    expect(toasts[1]).toEqual({ title: 'Could not undo', message: 'Unknown error', priority: 'high' });
  });

  it('a loose item leaves the lists and touches no counters', () => {
    const { page, emit, sent, counts, data } = setup();
    data.lists.inbox = [{ name: 'n.md', path: '/in/n.md', is_dir: false, is_excluded: false }];
    deleteLooseItem(page, data.lists.inbox[0]);
    expect(data.lists.inbox).toEqual([]);
    expect(sent).toEqual([{ type: 'delete_task_item', item_path: '/in/n.md' }]);
    emit({ type: 'delete_task_item_result', ...stamp, original_path: '/in/n.md', success: false, message: 'no' });
    expect(counts()).toEqual(COUNTS);
  });
});

describe('inbox and folder controls', () => {
  it('"Exclude" sends a pattern for the exact name and keeps the list the watcher answers', () => {
    const { page, emit, sent, toasts } = setup();
    excludeItem(page, 'a*b.md');
    expect(sent).toEqual([{ type: 'add_inbox_excluded_pattern', pattern: 'a[*]b.md' }]);
    emit({ type: 'add_inbox_excluded_pattern_result', ...stamp, pattern: 'a[*]b.md', success: true, patterns: ['.*', 'a[*]b.md'] });
    expect(page.settings.state.inboxExcludedPatterns).toEqual(['.*', 'a[*]b.md']);
    expect(toasts[0].title).toBe('Excluded');
  });

  it('"Route now" reports the reply, failure included', () => {
    const { page, emit, sent, toasts } = setup();
    routeInboxNow(page);
    expect(sent).toEqual([{ type: 'route_inbox_items' }]);
    emit({ type: 'route_inbox_items_result', ...stamp, success: false, message: 'Router is not running' });
    expect(toasts).toEqual([{ title: 'Could not route now', message: 'Router is not running', priority: 'high' }]);
  });

  it('the Desktop "Auto-import" switch sends one pass when turned on and nothing when turned off', () => {
    const { page, sent } = setup();
    setDesktopAutoImport(page, true);
    setDesktopAutoImport(page, false);
    expect(sent).toEqual([{ type: 'apply_desktop_filters', one_shot: true }]);
    expect(page.prefs.applyFiltersToDesktop).toBe(false);
  });
});

describe('a task with a pasted image', () => {
  it('sends the image; without text the title is the screenshot date', () => {
    const { page, sent } = fakePage();
    expect(addTask(page, '/w/web', 'web', '', null)).toBe(false);
    addTask(page, '/w/web', 'web', '', { data: 'iVBORw0K', type: 'png', bytes: 6 });
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ type: 'create_inbox_item', project_path: '/w/web', body: '', image_data: 'iVBORw0K', image_type: 'png' });
    expect((sent[0] as { title: string }).title).toMatch(/^Screenshot \d{4}-\d{2}-\d{2}$/);
  });
});
