import { describe, expect, it, vi } from 'vitest';
import { createDataStore } from './data_store';

const snap = (...paths: string[]) => ({
  projects: [{ project_name: 'P', repos: paths.map((p) => ({ path: p, repo_name: p.split('/').pop() })) }],
});

describe('new repository detection', () => {
  it('reports nothing for the first snapshot and the new paths afterwards', () => {
    const store = createDataStore();
    expect(store.detectNewRepos(snap('/a', '/b'))).toEqual([]);
    expect(store.detectNewRepos(snap('/a', '/b'))).toEqual([]);
    expect(store.detectNewRepos(snap('/a', '/b', '/c', '/d')).map((r) => r.path)).toEqual(['/c', '/d']);
    expect(store.detectNewRepos(snap('/a')).map((r) => r.path)).toEqual([]);
    expect(store.detectNewRepos(snap('/a', '/b')).map((r) => r.path)).toEqual(['/b']);
  });

  it('an empty registry keeps the next snapshot from reporting', () => {
    const store = createDataStore();
    store.detectNewRepos(snap());
    expect(store.detectNewRepos(snap('/a'))).toEqual([]);
  });
});

describe('task history sent only when it changed', () => {
  it('a repository without task_history keeps its list; a new one starts empty; a sent list replaces it', () => {
    const store = createDataStore();
    const point = (t: string) => ({ timestamp: t, pending: 1 });
    const repo = (path: string, history?: unknown[]) => ({ path, repo_name: path, ...(history ? { task_history: history } : {}) });
    store.replaceAll({ projects: [{ project_name: 'P', repos: [repo('/a', [point('1')])] }] });
    store.replaceAll({ projects: [{ project_name: 'P', repos: [repo('/a'), repo('/b')] }] });
    const [a, b] = store.projects.value[0].repos;
    expect(a.task_history).toEqual([point('1')]);
    expect(b.task_history).toEqual([]);
    store.replaceAll({ projects: [{ project_name: 'P', repos: [repo('/a', [point('2')])] }] });
    expect(store.projects.value[0].repos[0].task_history).toEqual([point('2')]);
  });
});

describe('counter deltas', () => {
  const store = createDataStore();
  store.replaceAll({
    projects: [{ project_name: 'P', repos: [{ path: '/Users/me/Web', repo_name: 'Web', unrefined_task_count: 1, pending_task_count: 2 }] }],
  });
  it.each([
    ['/Users/me/Web', { unrefined_task_count: 1, pending_task_count: 1 }, [2, 3]],
    ['/users/me/web/', { unrefined_task_count: -5 }, [0, 3]],
    ['/Users/me/Web', { unrefined_task_count: 2, pending_task_count: -1 }, [2, 2]],
  ])('%s %j', (path, deltas, [unrefined, pending]) => {
    expect(store.adjustRepoTaskCount(path, deltas)).toBe(true);
    const r = store.findRepo('/Users/me/Web')!;
    expect([r.unrefined_task_count, r.pending_task_count]).toEqual([unrefined, pending]);
  });

  it('counts a missing field as 0 and warns for an unknown path', () => {
    expect(store.adjustRepoTaskCount('/Users/me/Web', { built_task_count: 1 })).toBe(true);
    expect(store.findRepo('/Users/me/Web')!.built_task_count).toBe(1);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(store.adjustRepoTaskCount('/nowhere', { built_task_count: 1 })).toBe(false);
    expect(warn).toHaveBeenCalledWith('adjustRepoTaskCount: repo path not found: /nowhere');
    warn.mockRestore();
  });
});

describe('snapshot replacement', () => {
  it('keeps pause states and count when absent and reads both memory shapes', () => {
    const store = createDataStore();
    store.replaceAll({ paused_reminders: false, paused_inbox_routing: false, reminder_count: 4, memory_stats: [{ name: 'x' }] });
    store.replaceAll({ inbox: [{ path: '/i' }], memory_stats: { processes: [{ name: 'y' }], system_free_pct: 12 } });
    expect(store.meta).toMatchObject({ pausedReminders: false, pausedInboxRouting: false, reminderCount: 4, systemFreePct: 12 });
    expect(store.meta.memoryStats).toEqual([{ name: 'y' }]);
    expect(store.lists.inbox).toEqual([{ path: '/i' }]);
    store.replaceAll({ projects: 'nonsense' });
    expect(store.projects.value).toEqual([]);
    expect(store.lists.inbox).toEqual([]);
  });
});
