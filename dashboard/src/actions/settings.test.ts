import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { registerRootHandlers } from './root_handlers';
import { excludedPatternsFromText, setConnectorEnabled, setMenuBarVisibility } from './settings';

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
