import { describe, expect, it } from 'vitest';
import { fakePage, type Message } from '../test_support/fake_page';
import { registerRootHandlers } from './root_handlers';

function setup(applyFiltersToDesktop = false) {
  const fake = fakePage(applyFiltersToDesktop);
  registerRootHandlers(fake.page);
  return fake;
}

const snapshot = (type: string, ...names: string[]) => ({
  type,
  projects: [{ project_name: 'P', repos: names.map((n) => ({ path: `/w/${n}`, repo_name: n })) }],
  inbox: [{ path: '/i/a.md' }],
});

describe('snapshots', () => {
  it('initial seeds, logs and tells the watcher about auto-refine; a later update names new repositories once', () => {
    const { emit, sent, toasts, activity, data } = setup(true);
    emit(snapshot('initial', 'a'));
    expect(activity.entries[0].message).toBe('Initial load: 1 projects, 1 repos, 1 inbox items');
    expect(sent).toEqual([{ type: 'set_auto_refine_feature', enabled: true }]);
    expect(toasts).toEqual([]);
    emit(snapshot('update', 'a', 'b', 'c'));
    expect(toasts).toEqual([{ title: 'New project found', message: 'b, c' }]);
    expect(activity.entries[0]).toMatchObject({ type: 'project', message: 'New project(s) detected: b, c' });
    expect(activity.entries[1].message).toBe('Data refresh: 1 projects, 3 repos, 1 inbox items');
    expect(sent[1]).toEqual({ type: 'apply_desktop_filters', one_shot: false });
    expect(data.projects.value[0].repos).toHaveLength(3);
  });

  it('a note gone from the inbox while a project gained an unrefined task is logged as filed there', () => {
    const { emit, activity } = setup();
    const snap = (type: string, inbox: string[], count: number) => ({
      type,
      projects: [{ project_name: 'P', repos: [{ path: '/w/acme', repo_name: 'acme', unrefined_task_count: count }] }],
      inbox: inbox.map((n) => ({ name: n, path: `/i/${n}`, is_dir: false, is_excluded: false })),
    });
    emit(snap('initial', ['note.md', 'keep.md'], 1));
    emit(snap('update', ['keep.md'], 2));
    expect(activity.entries.map((e) => e.message)).toContain('Filed note.md into acme');
    emit(snap('update', [], 2)); // gone, but filed nowhere we can see
    expect(activity.entries.filter((e) => e.message.startsWith('Filed'))).toHaveLength(1);
  });

  it('what the first scan brings raises no toast; its progress shows until the update without it', () => {
    const { emit, toasts, page } = setup();
    emit({ ...snapshot('initial', 'a'), scanning: { scanned: 0 } });
    expect(page.ui.firstScan).toEqual({ scanned: 0 });
    emit({ type: 'scan_progress', scanning: { scanned: 5, total: 9 } });
    expect(page.ui.firstScan).toEqual({ scanned: 5, total: 9 });
    emit(snapshot('update', 'a', 'b'));
    expect(page.ui.firstScan).toBeNull();
    expect(toasts).toEqual([]);
    emit(snapshot('update', 'a', 'b', 'c'));
    expect(toasts).toEqual([{ title: 'New project found', message: 'c' }]);
  });
});

describe('replies', () => {
  it.each([
    [{ type: 'move_reminders_result', success: true, moved: -1 }, 'Reminders moved', 'Triggered via menu bar app'],
    [{ type: 'move_reminders_result', success: true, moved: 2 }, 'Reminders moved', 'Moved 2 reminder(s)'],
    [{ type: 'move_reminders_result', success: false, message: 'nope' }, 'Move failed', 'nope'],
    [{ type: 'move_inbox_item_result', success: false, message: 'gone' }, 'Move failed', 'gone'],
    [{ type: 'apply_desktop_filters_result', success: true, items_moved: 3 }, 'Filters applied', 'Moved 3 item(s) to project inboxes'],
    [{ type: 'apply_desktop_filters_result', success: true, items_moved: 0, user_triggered: true }, 'No matches', 'No Desktop items matched filter rules'],
    [{ type: 'open_path_result', success: false }, 'Failed to open', 'Path not found'],
    [{ type: 'open_path_result', success: true, warning: 'no editor' }, 'Opened without Cursor', 'no editor'],
    [{ type: 'rebuild_desktop_app_result', success: false }, 'Could not start rebuild', 'Unknown error'],
    [{ type: 'restore_project_result', success: true, name: 'web' }, 'Project restored', 'web is back in the list'],
    [{ type: 'remove_project_result', success: false, error: 'x' }, 'Could not remove project', 'x'],
  ])('%j toasts %s', (msg, title, message) => {
    const { emit, toasts } = setup();
    emit(msg as Message);
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ title, message });
  });

  it.each([
    [{ type: 'apply_desktop_filters_result', success: true, items_moved: 0 }],
    [{ type: 'open_path_result', success: true }],
  ])('%j shows nothing', (msg) => {
    const { emit, toasts } = setup();
    emit(msg as Message);
    expect(toasts).toEqual([]);
  });

  it('pause states keep the count when absent and log', () => {
    const { emit, data, activity } = setup();
    emit({ type: 'pause_state_reminders', paused: false, reminder_count: 3 });
    emit({ type: 'pause_state_inbox_routing', paused: true });
    expect(data.meta).toMatchObject({ pausedReminders: false, reminderCount: 3, pausedInboxRouting: true });
    expect(activity.entries.map((e) => e.message)).toEqual(['Inbox routing paused', 'Reminders importing resumed']);
  });
});
