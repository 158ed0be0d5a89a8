// What the reminders strip and page show: which reminders, the refresh interval as typed.
import type { Reminder } from '../api/records';

// Repeating reminders stay out of sight unless the recurring rule is on.
export function visibleReminders(reminders: Reminder[], importRules: unknown): Reminder[] {
  const rules = importRules && typeof importRules === 'object' ? (importRules as Record<string, unknown>) : {};
  if (rules.recurring === true) return reminders;
  return reminders.filter((r) => r.is_recurring !== true);
}

// The refresh interval as typed: empty reads as 0; a finite number is rounded and held to 5..300;
// anything else is 30.
export function clampInterval(text: string): number {
  const n = text.trim() === '' ? 0 : Number(text);
  if (!Number.isFinite(n)) return 30;
  return Math.min(300, Math.max(5, Math.round(n)));
}

export function reminderTooltip(title: string): string {
  return `${title}\nDrag to a project to move`;
}
