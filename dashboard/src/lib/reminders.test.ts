import { describe, expect, it } from 'vitest';
import { createDataStore } from './data_store';
import { createSettingsStore } from './settings_store';
import { clampInterval, moveReminder, registerReminderHandlers, visibleReminders } from './reminders';
import type { Message } from './types';

function fakeWs() {
  const handlers = new Map<string, (m: Message) => void>();
  const sent: Record<string, unknown>[] = [];
  return {
    sent,
    on: (type: string, fn: (m: Message) => void) => {
      handlers.set(type, fn);
      return () => handlers.delete(type);
    },
    send: (m: Record<string, unknown>) => (sent.push(m), true),
    reply: (m: Message) => handlers.get(m.type as string)?.(m),
  };
}

describe('reminders', () => {
  it('hides repeating reminders unless the recurring rule is on', () => {
    const list = [
      { path: '', title: 'Pay rent' },
      { path: '', title: 'Water plants', is_recurring: true },
    ];
    expect(visibleReminders(list, undefined).map((r) => r.title)).toEqual(['Pay rent']);
    expect(visibleReminders(list, { recurring: true })).toHaveLength(2);
  });

  it('clamps the refresh interval as typed', () => {
    const cases: [string, number][] = [['2', 5], ['1000', 300], ['', 5], ['abc', 30], ['42.6', 43]];
    for (const [typed, saved] of cases) expect(clampInterval(typed)).toBe(saved);
  });

  it('takes a dropped chip away at once and puts it back when the move fails', () => {
    const ws = fakeWs();
    const data = createDataStore();
    data.replaceAll({ reminders: [{ title: 'A' }, { title: 'B' }], reminder_count: 2 });
    const toasts: unknown[] = [];
    registerReminderHandlers({ ws, data, settings: createSettingsStore(), toast: (t) => toasts.push(t), log: () => {} });

    moveReminder({ ws, data }, 'A', '/p/one');
    moveReminder({ ws, data }, 'B', '/p/two');
    expect(ws.sent).toEqual([
      { type: 'move_reminder_item', reminder_title: 'A', target_project_path: '/p/one' },
      { type: 'move_reminder_item', reminder_title: 'B', target_project_path: '/p/two' },
    ]);
    expect(data.lists.reminders).toEqual([]);
    expect(data.meta.reminderCount).toBe(0);

    ws.reply({ type: 'move_reminder_item_result', success: true, message: 'Moved reminder "A" to one/.in/' });
    ws.reply({ type: 'move_reminder_item_result', success: false, message: 'Not a known project: /p/two' });
    expect(data.lists.reminders.map((r) => r.title)).toEqual(['B']);
    expect(data.meta.reminderCount).toBe(1);
    expect(toasts).toEqual([
      { title: 'Reminder moved', message: 'Moved reminder "A" to one/.in/' },
      { title: 'Move failed', message: 'Not a known project: /p/two', priority: 'high' },
    ]);
  });
});
