import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { registerRootHandlers } from './root_handlers';
import { addWatchDir, excludedPatternsFromText, removeWatchDir, setConnectorEnabled, setMenuBarVisibility, setStartAtLogin, withWatchDir } from './settings';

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

  it('sends a new watched folder only when it is a full path not listed yet', () => {
    const current = ['~/Dropbox', '/home/u/Code'];
    expect(withWatchDir(current, '  ~/Work  ')).toEqual({ dirs: ['~/Dropbox', '/home/u/Code', '~/Work'] });
    expect(withWatchDir(current, '')).toHaveProperty('problem');
    expect(withWatchDir(current, 'Code')).toHaveProperty('problem');
    expect(withWatchDir(current, '/home/u/Code/')).toEqual({ problem: 'Already watched' });
    expect(withWatchDir(['/'], '/')).toEqual({ problem: 'Already watched' });
  });

  it('takes the watched folders from the reply and reports a refusal', () => {
    const { page, sent, toasts, emit } = setup();
    const store = page.settings.state;
    store.watchDirs = [{ path: '~/Dropbox', exists: true }];
    const refusals: (string | undefined)[] = [];
    expect(addWatchDir(page, 'relative', (e) => refusals.push(e)).problem).toBeTruthy();
    expect(sent).toEqual([]);

    addWatchDir(page, '~/Gone', (e) => refusals.push(e));
    expect(sent).toEqual([{ type: 'set_watch_dirs', watch_dirs: ['~/Dropbox', '~/Gone'] }]);
    emit({ type: 'set_watch_dirs_result', timestamp: 't', success: false, error: 'Folder not found: /h/Gone', watch_dirs: store.watchDirs });
    expect(refusals).toEqual(['Folder not found: /h/Gone']);
    expect(toasts.at(-1)).toMatchObject({ title: 'Folder not added', message: 'Folder not found: /h/Gone' });

    addWatchDir(page, '/h/Code', (e) => refusals.push(e));
    const stored = [
      { path: '~/Dropbox', exists: true },
      { path: '/h/Code', exists: true },
    ];
    emit({ type: 'set_watch_dirs_result', timestamp: 't', success: true, watch_dirs: stored });
    expect(store.watchDirs).toEqual(stored);
    expect(refusals.at(-1)).toBeUndefined();

    removeWatchDir(page, '~/Dropbox');
    expect(sent.at(-1)).toEqual({ type: 'set_watch_dirs', watch_dirs: ['/h/Code'] });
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
