import { describe, expect, it } from 'vitest';
import { setStartAtLogin } from './start_at_login';
import type { ToastInput } from './toasts';
import type { Message } from './types';

function setup() {
  const handlers = new Map<string, ((m: Message) => void)[]>();
  const sent: Record<string, unknown>[] = [];
  const toasts: ToastInput[] = [];
  const states: boolean[] = [];
  const app = {
    ws: {
      on: (type: string, h: (m: Message) => void) => {
        handlers.set(type, [...(handlers.get(type) ?? []), h]);
        return () => handlers.set(type, (handlers.get(type) ?? []).filter((x) => x !== h));
      },
      send: (m: Message | Record<string, unknown>) => {
        sent.push(m as Record<string, unknown>);
        return true;
      },
    },
    toasts: { show: (t: ToastInput) => (toasts.push(t), 1) },
  };
  const reply = (m: Record<string, unknown>) =>
    [...(handlers.get('set_start_at_login_result') ?? [])].forEach((h) => h({ type: 'set_start_at_login_result', ...m }));
  return { app, sent, toasts, states, reply, show: (s: boolean) => states.push(s) };
}

describe('setStartAtLogin', () => {
  it('sends the switch and shows the state and toast of the answer, once', () => {
    const { app, sent, toasts, states, reply, show } = setup();
    setStartAtLogin(app, true, show);
    expect(sent).toEqual([{ type: 'set_start_at_login', enabled: true }]);
    expect(toasts).toEqual([]);
    reply({ success: true, enabled: true });
    reply({ success: true, enabled: false });
    expect(states).toEqual([true]);
    expect(toasts).toEqual([{ title: 'Ostrel starts at login' }]);
  });

  it('a refusal shows the state the watcher is left in and its error', () => {
    const { app, toasts, states, reply, show } = setup();
    setStartAtLogin(app, true, show);
    reply({ success: false, enabled: false, error: 'The desktop app ostrel was not found beside the service or on PATH' });
    expect(states).toEqual([false]);
    expect(toasts).toEqual([
      {
        title: 'Could not change start at login',
        message: 'The desktop app ostrel was not found beside the service or on PATH',
        priority: 'high',
      },
    ]);
  });
});
