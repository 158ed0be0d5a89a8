// The history panel's reading of timeline events: grouped by local calendar day, newest first.
import type { TimelineEvent } from '../api/records';

export interface DayGroup {
  key: string; // local year-month-day
  label: string;
  events: TimelineEvent[];
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

// "Today", "Yesterday", else the short weekday, day and short month ("Mon 5 Jan").
export function dayLabel(when: Date, now: Date): string {
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (dayKey(when) === dayKey(now)) return 'Today';
  if (dayKey(when) === dayKey(yesterday)) return 'Yesterday';
  const weekday = when.toLocaleDateString('en-GB', { weekday: 'short' });
  const month = when.toLocaleDateString('en-GB', { month: 'short' });
  return `${weekday} ${when.getDate()} ${month}`;
}

// Events in their order, cut into one group per day; an unreadable time goes with its neighbours.
export function groupByDay(events: TimelineEvent[], now: Date = new Date()): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const e of events) {
    const when = new Date(e.timestamp);
    const key = Number.isNaN(when.getTime()) ? (groups.at(-1)?.key ?? 'unknown') : dayKey(when);
    let group = groups.at(-1);
    if (!group || group.key !== key) {
      group = { key, label: Number.isNaN(when.getTime()) ? 'Unknown date' : dayLabel(when, now), events: [] };
      groups.push(group);
    }
    group.events.push(e);
  }
  return groups;
}

export function timeOfDay(timestamp: string): string {
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return '';
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export const EVENT_SYMBOL: Record<string, string> = { created: '+', moved: '→', deleted: '×' };
