import { describe, expect, it } from 'vitest';
import { createToasts, pickToastText, type ToastInput } from './toasts';

const variants: ToastInput = {
  minimal: { title: 'Min' },
  normal: { title: 'Norm', message: 'n' },
  verbose: { title: 'Verb', message: 'v' },
};

describe('toast variant', () => {
  it.each([
    ['production', variants, 'Norm'],
    ['dev', variants, 'Verb'],
    ['usability-testing', variants, 'Min'],
    ['usability-testing', { ...variants, priority: 'high' }, 'Norm'],
    ['usability-testing', { normal: { title: 'Only', message: 'm' } }, 'Only'],
    ['production', { verbose: { title: 'V' } }, 'V'],
    ['production', { minimal: { title: 'M' } }, 'M'],
    ['dev', { title: 'Plain', message: 'x' }, 'Plain'],
  ] as const)('%s %j shows %s', (mode, input, title) => {
    expect(pickToastText(input as ToastInput, mode)?.title).toBe(title);
  });

  it('usability mode shows only the title of a low-priority normal toast', () => {
    expect(pickToastText({ normal: { title: 'T', message: 'body' } }, 'usability-testing')).toEqual({ title: 'T' });
  });

  it('a toast with no variant is not shown', () => {
    expect(pickToastText({ duration: 10 }, 'production')).toBeNull();
  });
});

describe('toast stack', () => {
  function make(web = true, desktop = false) {
    const timers: { fn: () => void; ms: number }[] = [];
    const notified: string[] = [];
    const t = createToasts({
      mode: () => 'production',
      webNotifications: () => web,
      desktopNotifications: () => desktop,
      notify: (title) => notified.push(title),
      setTimer: (fn, ms) => timers.push({ fn, ms }),
    });
    return { t, timers, notified };
  }

  it('hides after the duration, then removes 300 ms later; 0 keeps it', () => {
    const { t, timers } = make();
    t.show({ title: 'A', duration: 8000 });
    t.show({ title: 'B', duration: 0 });
    expect(timers.map((x) => x.ms)).toEqual([8000]);
    timers.shift()!.fn();
    expect(t.toasts[0].leaving).toBe(true);
    expect(timers[0].ms).toBe(300);
    timers.shift()!.fn();
    expect(t.toasts.map((x) => x.text.title)).toEqual(['B']);
  });

  it('high priority also notifies the system when allowed; web toasts can be off', () => {
    const { t, notified } = make(false, true);
    t.show({ title: 'Low' });
    t.show({ title: 'High', priority: 'high' });
    expect(notified).toEqual(['High']);
    expect(t.toasts).toHaveLength(0);
  });
});
