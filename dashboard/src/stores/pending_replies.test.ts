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

describe('a request without a reply', () => {
  it('times out: counters go back, the caller hears it, and a late reply does not settle the next request', () => {
    const store = createDataStore();
    store.replaceAll({ projects: [{ project_name: 'P', repos: [{ path: '/a', repo_name: 'a', unrefined_task_count: 0, pending_task_count: 0 }] }] });
    const timers: Array<() => void> = [];
    const events: string[] = [];
    const q = createPendingReplies(store.adjustRepoTaskCount, {
      setTimer: (fn) => timers.push(fn),
      clearTimer: () => {},
      noAnswer: () => events.push('no answer'),
    });
    const add = { unrefined_task_count: 1, pending_task_count: 1 };
    q.expect('create_inbox_item_result', { path: '/a', deltas: add, onSuccess: () => events.push('first ok'), onSettled: () => events.push('first settled') });
    timers[0]();
    expect(store.findRepo('/a')).toMatchObject({ unrefined_task_count: 0, pending_task_count: 0 });
    expect(q.waiting('create_inbox_item_result')).toBe(0);
    q.expect('create_inbox_item_result', { path: '/a', deltas: add, onSuccess: () => events.push('second ok') });
    const ok = { type: 'create_inbox_item_result', timestamp: 't', success: true, path: '/a/.in/x.md', filename: 'x.md' } as const;
    q.settle(ok); // the late reply to the first
    q.settle(ok);
    expect(events).toEqual(['no answer', 'first settled', 'second ok']);
    expect(store.findRepo('/a')!.unrefined_task_count).toBe(1);
  });

  it('progress starts the wait over', () => {
    const armed: number[] = [];
    let fire: () => void = () => {};
    const q = createPendingReplies(() => {}, { setTimer: (fn, ms) => { fire = fn; armed.push(ms); }, clearTimer: () => armed.push(-1) });
    const timedOut: string[] = [];
    q.expect('scan_for_projects_result', { waitMs: 45000, onTimeout: () => timedOut.push('scan') });
    q.extend('scan_for_projects_result');
    expect(armed).toEqual([45000, -1, 45000]);
    fire();
    expect(timedOut).toEqual(['scan']);
    q.extend('scan_for_projects_result'); // nothing left waiting
    expect(armed).toHaveLength(3);
  });
});
