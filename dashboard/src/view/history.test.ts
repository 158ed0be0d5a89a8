import { describe, expect, it } from 'vitest';
import type { TimelineEvent } from '../api/records';
import { dayLabel, groupByDay, timeOfDay } from './history';

const ev = (id: string, timestamp: string): TimelineEvent => ({
  id,
  timestamp,
  project_name: 'acme',
  project_path: '/p/acme',
  item_name: id,
  event_type: 'created',
  commit_message: '',
});

describe('history panel days', () => {
  const now = new Date(2026, 0, 7, 12, 0); // Wednesday 7 January, local time

  it('labels today, yesterday and older days', () => {
    expect(dayLabel(new Date(2026, 0, 7, 0, 1), now)).toBe('Today');
    expect(dayLabel(new Date(2026, 0, 6, 23, 59), now)).toBe('Yesterday');
    expect(dayLabel(new Date(2026, 0, 5, 9, 0), now)).toBe('Mon 5 Jan');
    // Across a month boundary "yesterday" is still the day before.
    expect(dayLabel(new Date(2026, 0, 31, 10), new Date(2026, 1, 1, 10))).toBe('Yesterday');
  });

  it('groups consecutive events of one local day, keeping their order', () => {
    const at = (d: number, h: number) => new Date(2026, 0, d, h, 5).toISOString();
    const groups = groupByDay([ev('a', at(7, 10)), ev('b', at(7, 1)), ev('c', at(6, 22)), ev('d', at(2, 8))], now);
    expect(groups.map((g) => [g.label, g.events.map((e) => e.id).join('')])).toEqual([
      ['Today', 'ab'],
      ['Yesterday', 'c'],
      ['Fri 2 Jan', 'd'],
    ]);
    expect(timeOfDay(at(7, 10))).toBe('10:05');
    expect(timeOfDay('not a time')).toBe('');
  });
});
