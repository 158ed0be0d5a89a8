// The connector pages against the real watcher: a file search saved on the Spotlight page brings
// its chips into the unimported items; the Folders and Photos pages show and save their settings.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, dragUntilFiled, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

const FIXTURE = { 'alpha/CLAUDE.md': '# alpha\n', 'alpha/.in/one.md': '# One\n' };

let port, home, watcher, browser;
const url = (path) => `http://127.0.0.1:${port}${path}`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const configPath = () => join(home.home, '.varnholt-config.json');
const stored = async () => JSON.parse(await readFile(configPath(), 'utf8'));

before(async () => {
  port = await freePort();
  home = await makeHome(FIXTURE, port);
  const config = await stored();
  // The walk only: the test must not depend on an indexer of this machine.
  config.file_search_backend = 'walk';
  await writeFile(configPath(), JSON.stringify(config));
  await mkdir(join(home.home, 'papers', 'old'), { recursive: true });
  await writeFile(join(home.home, 'papers', 'invoice-march.pdf'), 'pdf');
  await writeFile(join(home.home, 'papers', 'old', 'Invoice-2019.txt'), 'txt');
  await writeFile(join(home.home, 'papers', 'notes.md'), 'no match by name');
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

describe('connector pages', () => {
  it('saves a file search and its results appear as chips', async () => {
    const { page, context, errors } = await openPage(browser, url('/connectors/spotlight'));
    await page.check('text=Enable Spotlight connector');
    await page.fill('#spotlight-path', join(home.home, 'papers'));
    await page.press('#spotlight-path', 'Enter');
    await page.fill('#spotlight-query', 'invoice*');
    await page.press('#spotlight-query', 'Tab');
    await waitFor(async () => (await stored()).spotlight_connector?.query === 'invoice*', { what: 'the saved query' });
    const saved = (await stored()).spotlight_connector;
    assert.equal(saved.enabled, true);
    assert.equal(saved.path_restriction, join(home.home, 'papers'));
    await waitFor(() => page.isVisible('[data-testid="search-backend"]'), { what: 'the backend note' });
    assert.match(await page.textContent('[data-testid="search-backend"]'), /walk/);
    await page.screenshot({ path: join(shots, 'connector-spotlight.png'), fullPage: true });

    await page.goto(url('/'));
    const group = page.locator('[data-connector="spotlight"]');
    await waitFor(async () => (await group.locator('.chip').count()) === 2, { what: 'two Spotlight chips' });
    const names = (await group.locator('.chip').allTextContents()).map((t) => t.trim()).sort();
    assert.deepEqual(names, ['Invoice-2019.txt', 'invoice-march.pdf']);
    await page.screenshot({ path: join(shots, 'connector-chips.png'), fullPage: true });

    // A chip dropped on a project row files that file into the project's inbox.
    const filed = () => access(join(home.box, 'alpha', '.in', 'invoice-march.pdf')).then(() => true, () => false);
    const toasts = await dragUntilFiled(page, group.locator('.chip', { hasText: 'invoice-march.pdf' }), page.locator('tr.row[data-path$="/alpha"]'), filed, { what: 'the file in alpha/.in' });
    assert.ok(await filed(), `the file is not in alpha/.in; toasts ${JSON.stringify(toasts)}`);
    await assert.rejects(access(join(home.home, 'papers', 'invoice-march.pdf')));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('adds a folder connector on the Folders page', async () => {
    const { page, context, errors } = await openPage(browser, url('/connectors/folders'));
    await waitFor(() => page.isVisible('[data-connector="desktop"]'), { what: 'the Desktop card' });
    await page.click('text=+ Add folder');
    await page.fill('[data-connector^="folder-"] input >> nth=0', 'Papers');
    await page.fill('[data-connector^="folder-"] input.mono', join(home.home, 'papers'));
    await page.click('[data-connector^="folder-"] button:has-text("Save")');
    await waitFor(async () => (await stored()).folder_connectors?.some((c) => c.label === 'Papers'), { what: 'the saved folder' });
    // The Desktop folder the page did not touch keeps its path.
    const desktop = (await stored()).folder_connectors.find((c) => c.id === 'desktop');
    assert.equal(desktop.path, join(home.home, 'Desktop'));
    await page.screenshot({ path: join(shots, 'connector-folders.png'), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('turns the Photos connector on', async () => {
    const { page, context, errors } = await openPage(browser, url('/connectors/photos'));
    await page.check('text=Enable Photos connector');
    await waitFor(async () => (await stored()).photos_connector?.enabled === true, { what: 'the saved switch' });
    assert.equal((await stored()).photos_connector.scan_days, 7);
    await page.screenshot({ path: join(shots, 'connector-photos.png'), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
