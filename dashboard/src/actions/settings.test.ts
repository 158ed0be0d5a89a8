import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { registerRootHandlers } from './root_handlers';
import { excludedPatternsFromText, setConnectorEnabled, setMenuBarVisibility, setStartAtLogin } from './settings';

function setup() {
  const fake = fakePage();
  registerRootHandlers(fake.page);
  return fake;
}

describe('settings actions', () => {
  it('keeps only trimmed, non-empty pattern lines', () => {
    expect(excludedPatternsFromText('  .*\n\n *.tmp  \n \t\nREADME.md')).toEqual(['.*', '*.tmp', 'README.md']);
  });

  it('switches at once and goes back when the watcher could not save', () => {
    const { page, sent, toasts, emit } = setup();
    const store = page.settings.state;
    setMenuBarVisibility(page, true);
    expect(store.menuBarVisible).toBe(true);
    expect(sent).toEqual([{ type: 'set_menu_bar_visibility', visible: true }]);
    emit({ type: 'set_menu_bar_visibility_result', success: false, error: 'disk full' });
    expect(store.menuBarVisible).toBe(false);
    expect(toasts).toHaveLength(1);
    emit({ type: 'set_menu_bar_visibility_result', success: false });
    expect(toasts).toHaveLength(1);
  });

  it('sends a connector switch as its whole configuration', () => {
    const { page, sent } = setup();
    setConnectorEnabled(page, 'gmail', true);
    expect(sent[0]).toEqual({ type: 'save_gmail_config', enabled: true, import_starred: true, labels: [], archive_after_import: false, max_results: 20 });
  });
});

describe('start at login', () => {
  it('the switch follows the state the watcher reports, also after a refusal', () => {
    const { page, emit, sent, toasts } = setup();
    let settled = 0;
    setStartAtLogin(page, true, () => settled++);
    expect(sent).toEqual([{ type: 'set_start_at_login', enabled: true }]);
    emit({ type: 'set_start_at_login_result', timestamp: 't', success: true, enabled: true });
    expect(page.settings.state.startAtLogin).toBe(true);
    setStartAtLogin(page, false, () => settled++);
    emit({ type: 'set_start_at_login_result', timestamp: 't', success: false, enabled: true, error: 'read-only folder' });
    expect(page.settings.state.startAtLogin).toBe(true);
    expect(settled).toBe(2);
    expect(toasts.map((t) => [t.title, t.message, t.priority])).toEqual([
      ['Ostrel starts at login', undefined, undefined],
      ['Could not change start at login', 'read-only folder', 'high'],
    ]);
  });
});
