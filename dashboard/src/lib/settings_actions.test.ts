import { describe, expect, it } from 'vitest';
import { createSettingsStore } from './settings_store';
import { excludedPatternsFromText, setConnectorEnabled, setMenuBarVisibility } from './settings_actions';
import type { Message } from './types';

function fakeApp() {
  const handlers = new Map<string, ((m: Message) => void)[]>();
  const sent: Record<string, unknown>[] = [];
  const toasts: unknown[] = [];
  const ws = {
    send: (m: Record<string, unknown>) => (sent.push(m), true),
    on: (type: string, fn: (m: Message) => void) => {
      handlers.set(type, [...(handlers.get(type) ?? []), fn]);
      return () => handlers.set(type, (handlers.get(type) ?? []).filter((f) => f !== fn));
    },
  };
  const reply = (msg: Message) => [...(handlers.get(msg.type) ?? [])].forEach((f) => f(msg));
  const app = { ws, settings: createSettingsStore(), toasts: { show: (t: unknown) => toasts.push(t) } } as never;
  return { app, sent, toasts, reply };
}

describe('settings actions', () => {
  it('keeps only trimmed, non-empty pattern lines', () => {
    expect(excludedPatternsFromText('  .*\n\n *.tmp  \n \t\nREADME.md')).toEqual(['.*', '*.tmp', 'README.md']);
  });

  it('switches at once and goes back when the watcher could not save', () => {
    const { app, sent, toasts, reply } = fakeApp();
    const store = (app as { settings: ReturnType<typeof createSettingsStore> }).settings.state;
    setMenuBarVisibility(app, true);
    expect(store.menuBarVisible).toBe(true);
    expect(sent).toEqual([{ type: 'set_menu_bar_visibility', visible: true }]);
    reply({ type: 'set_menu_bar_visibility_result', success: false, error: 'disk full' });
    expect(store.menuBarVisible).toBe(false);
    expect(toasts).toHaveLength(1);
    reply({ type: 'set_menu_bar_visibility_result', success: false });
    expect(toasts).toHaveLength(1);
  });

  it('sends a connector switch as its whole configuration', () => {
    const { app, sent } = fakeApp();
    setConnectorEnabled(app, 'gmail', true);
    expect(sent[0]).toEqual({ type: 'save_gmail_config', enabled: true, import_starred: true, labels: [], archive_after_import: false, max_results: 20 });
  });
});
