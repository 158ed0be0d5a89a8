import { describe, expect, it } from 'vitest';
import { notLaunchedToday, rememberLaunched } from './auto_launch_memory';

function memory() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
}

describe('auto-launch memory', () => {
  it('leaves out what was launched today, not what was launched yesterday, and survives junk', () => {
    const store = memory();
    const day = new Date(2026, 11, 16, 9);
    rememberLaunched(['/a/x.code-workspace'], store, day);
    expect(notLaunchedToday(['/a/x.code-workspace', '/b/y.code-workspace'], store, new Date(2026, 11, 16, 18))).toEqual(['/b/y.code-workspace']);
    expect(notLaunchedToday(['/a/x.code-workspace'], store, new Date(2026, 11, 17, 8))).toEqual(['/a/x.code-workspace']);
    store.setItem('ostrel.autoLaunchedToday', '{broken');
    expect(notLaunchedToday(['/a/x.code-workspace'], store, day)).toEqual(['/a/x.code-workspace']);
  });
});
