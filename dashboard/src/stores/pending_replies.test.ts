import { describe, expect, it } from 'vitest';
import { createDataStore } from './data_store';
import { createPendingReplies } from './pending_replies';

describe('pending replies', () => {
  it('settles replies oldest first per type and puts counters back on failure', () => {
    const store = createDataStore();
    store.replaceAll({
      projects: [{ project_name: 'P', repos: [
        { path: '/a', repo_name: 'a', unrefined_task_count: 0, pending_task_count: 0 },
        { path: '/b', repo_name: 'b', unrefined_task_count: 1, pending_task_count: 1 },
      ] }],
    });
    const q = createPendingReplies(store.adjustRepoTaskCount);
    const done: string[] = [];
    const add = { unrefined_task_count: 1, pending_task_count: 1 };
    q.expect('create_inbox_item_result', { path: '/a', deltas: add, onSuccess: () => done.push('a ok') });
    q.expect('remove_project_result', { onSuccess: () => done.push('removed') });
    q.expect('create_inbox_item_result', { path: '/b', deltas: add, onFailure: (r) => done.push(`b failed: ${r.success ? '' : r.error}`) });
    expect(store.findRepo('/b')!.unrefined_task_count).toBe(2);
    const created = { type: 'create_inbox_item_result', timestamp: 't' } as const;
    q.settle({ ...created, success: true, path: '/a/.in/x.md', filename: 'x.md' });
    q.settle({ ...created, success: false, error: 'disk full' });
    q.settle({ ...created, success: false, error: 'nothing waits for this' });
    q.settle({ type: 'remove_project_result', success: true });
    expect(done).toEqual(['a ok', 'b failed: disk full', 'removed']);
    expect(store.findRepo('/a')).toMatchObject({ unrefined_task_count: 1, pending_task_count: 1 });
    expect(store.findRepo('/b')).toMatchObject({ unrefined_task_count: 1, pending_task_count: 1 });
    expect(q.waiting('create_inbox_item_result')).toBe(0);
  });
});
