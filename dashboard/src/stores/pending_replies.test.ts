import { describe, expect, it } from 'vitest';
import { createDataStore } from './data_store';
import { createOptimisticQueue } from './pending_replies';

describe('optimistic counters', () => {
  it('settles replies oldest first and puts counters back on failure', () => {
    const store = createDataStore();
    store.replaceAll({
      projects: [{ project_name: 'P', repos: [
        { path: '/a', repo_name: 'a', unrefined_task_count: 0, pending_task_count: 0 },
        { path: '/b', repo_name: 'b', unrefined_task_count: 1, pending_task_count: 1 },
      ] }],
    });
    const q = createOptimisticQueue(store.adjustRepoTaskCount);
    const done: string[] = [];
    const add = { unrefined_task_count: 1, pending_task_count: 1 };
    q.apply('create_inbox_item_result', { path: '/a', deltas: add, onSuccess: () => done.push('a ok') });
    q.apply('create_inbox_item_result', { path: '/b', deltas: add, onFailure: () => done.push('b failed') });
    expect(store.findRepo('/b')!.unrefined_task_count).toBe(2);
    q.settle('create_inbox_item_result', { success: true });
    q.settle('create_inbox_item_result', { success: false, error: 'disk full' });
    q.settle('create_inbox_item_result', { success: false });
    expect(done).toEqual(['a ok', 'b failed']);
    expect(store.findRepo('/a')).toMatchObject({ unrefined_task_count: 1, pending_task_count: 1 });
    expect(store.findRepo('/b')).toMatchObject({ unrefined_task_count: 1, pending_task_count: 1 });
    expect(q.waiting('create_inbox_item_result')).toBe(0);
  });
});
