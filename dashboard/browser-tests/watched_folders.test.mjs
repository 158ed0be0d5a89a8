// The Settings page's watched folders against the real watcher: add one by its path, see its
// project on the dashboard, be told why a folder is refused, remove one.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor, writeFiles } from './harness.mjs';

let port, home, watcher, browser;
const url = (path) => `http://127.0.0.1:${port}${path}`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const storedDirs = async () => JSON.parse(await readFile(join(home.home, '.varnholt-config.json'), 'utf8')).watch_dirs;

before(async () => {
  port = await freePort();
  home = await makeHome({ 'alpha/CLAUDE.md': '# alpha\n' }, port);
  await writeFiles(home.home, { 'Code/zeta/CLAUDE.md': '# zeta\n' });
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

describe('watched folders', () => {
  it('adds a folder by path, refuses a missing one with the reason, and removes one', async () => {
    const { page, context, errors } = await openPage(browser, url('/settings'));
    const section = page.locator('#section-watchedFolders');
    await waitFor(async () => (await section.textContent()).includes(home.box), { what: 'the watched folders' });
    // In a browser there is no folder picker, only the path field.
    assert.equal(await section.locator('button', { hasText: 'Choose' }).count(), 0);
    assert.ok(await section.locator('button', { hasText: 'Remove' }).isDisabled(), 'the last folder stays');

    const field = section.locator('input[aria-label="Folder to watch"]');
    await field.fill('~/Nowhere');
    await section.locator('button', { hasText: 'Add folder' }).click();
    await waitFor(async () => (await section.locator('[role="alert"]').textContent())?.includes('Folder not found'), { what: 'the refusal' });
    assert.deepEqual(await storedDirs(), [home.box]);
    await page.screenshot({ path: join(shots, 'settings-watched-folders-refused.png'), clip: (await section.boundingBox()) ?? undefined });

    await field.fill('~/Code');
    await section.locator('button', { hasText: 'Add folder' }).click();
    await waitFor(async () => (await storedDirs()).length === 2, { what: 'the saved list' });
    assert.deepEqual(await storedDirs(), [home.box, join(home.home, 'Code')]);
    await waitFor(async () => (await section.textContent()).includes(join(home.home, 'Code')), { what: 'the new row' });
    assert.equal(await field.inputValue(), '');
    await page.screenshot({ path: join(shots, 'settings-watched-folders.png'), clip: (await section.boundingBox()) ?? undefined });

    await page.click('a.back');
    await waitFor(async () => (await page.textContent('main'))?.includes('zeta'), { what: 'the project of the new folder' });

    await page.goto(url('/settings'));
    const rows = page.locator('#section-watchedFolders .row');
    await waitFor(async () => (await rows.count()) === 2, { what: 'two rows' });
    await rows.first().locator('button', { hasText: 'Remove' }).click();
    await waitFor(async () => (await storedDirs()).length === 1, { what: 'the folder removed' });
    assert.deepEqual(await storedDirs(), [join(home.home, 'Code')]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('configuration errors', () => {
  it('shows a banner naming the unreadable file until it is mended', async () => {
    const routerConfig = join(home.home, '.ostrel-config.json');
    await writeFile(routerConfig, '{"inbox_routing": {"enabled": true,}}');
    const { page, context, errors } = await openPage(browser, url('/'));
    const banner = page.locator('.config-error');
    await waitFor(() => banner.isVisible(), { what: 'the banner' });
    assert.ok((await banner.textContent()).includes(`${routerConfig}: line 1, column `));
    await page.screenshot({ path: join(shots, 'config-error-banner.png'), clip: { x: 0, y: 0, width: 1400, height: 240 } });

    await writeFile(routerConfig, '{}');
    await page.reload();
    await waitFor(async () => (await page.textContent('main'))?.includes('zeta'), { what: 'the dashboard' });
    assert.equal(await banner.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('first run with nothing found', () => {
  it('lists the folders searched, marks a missing one, and leads to adding one', async () => {
    const emptyPort = await freePort();
    const empty = await makeHome({}, emptyPort);
    const configPath = join(empty.home, '.varnholt-config.json');
    const config = JSON.parse(await readFile(configPath, 'utf8'));
    config.watch_dirs = [empty.box, join(empty.home, 'Documents')];
    await writeFile(configPath, JSON.stringify(config));
    const emptyWatcher = await startWatcher(empty.home, emptyPort);
    try {
      const { page, context, errors } = await openPage(browser, `http://127.0.0.1:${emptyPort}/`);
      const nothing = page.locator('.nothing-found');
      await waitFor(async () => (await nothing.textContent())?.includes('(does not exist)'), { what: 'the searched folders' });
      const text = await nothing.textContent();
      assert.ok(text.includes(empty.box) && text.includes(join(empty.home, 'Documents')), text);
      await page.screenshot({ path: join(shots, 'nothing-found.png'), fullPage: true });
      await nothing.locator('a', { hasText: 'Add a folder to watch' }).click();
      await waitFor(async () => (await page.locator('#section-watchedFolders input').count()) === 1, { what: 'the watched folders section' });
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await emptyWatcher.stop();
      await empty.cleanup();
    }
  });
});
