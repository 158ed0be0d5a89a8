import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { clampInterval, visibleReminders } from '../view/reminders';
import { moveReminderItem } from './reminders';
import { registerRootHandlers } from './root_handlers';

const stamp = { timestamp: '2026-01-01T00:00:00Z' };

describe('reminders', () => {
  it('hides repeating reminders unless the recurring rule is on', () => {
    const list = [
      { title: 'Pay rent', is_recurring: false },
      { title: 'Water plants', is_recurring: true },
    ];
    expect(visibleReminders(list, undefined).map((r) => r.title)).toEqual(['Pay rent']);
    expect(visibleReminders(list, { recurring: true })).toHaveLength(2);
  });

  it('clamps the refresh interval as typed', () => {
    const cases: [string, number][] = [['2', 5], ['1000', 300], ['', 5], ['abc', 30], ['42.6', 43]];
    for (const [typed, saved] of cases) expect(clampInterval(typed)).toBe(saved);
  });

  it('takes a dropped chip away at once and puts it back when the move fails', () => {
    const { page, emit, sent, toasts, data } = fakePage();
    registerRootHandlers(page);
    data.replaceAll({ reminders: [{ title: 'A' }, { title: 'B' }], reminder_count: 2 });

    moveReminderItem(page, 'A', '/p/one');
    moveReminderItem(page, 'B', '/p/two');
    expect(sent).toEqual([
      { type: 'move_reminder_item', reminder_title: 'A', target_project_path: '/p/one' },
      { type: 'move_reminder_item', reminder_title: 'B', target_project_path: '/p/two' },
    ]);
    expect(data.lists.reminders).toEqual([]);
    expect(data.meta.reminderCount).toBe(0);

    emit({ type: 'move_reminder_item_result', ...stamp, success: true, message: 'Moved reminder "A" to one/.in/' });
    emit({ type: 'move_reminder_item_result', ...stamp, success: false, message: 'Not a known project: /p/two' });
    expect(data.lists.reminders.map((r) => r.title)).toEqual(['B']);
    expect(data.meta.reminderCount).toBe(1);
    expect(toasts).toEqual([
      { title: 'Reminder moved', message: 'Moved reminder "A" to one/.in/' },
      { title: 'Move failed', message: 'Not a known project: /p/two', priority: 'high' },
    ]);
  });
});
