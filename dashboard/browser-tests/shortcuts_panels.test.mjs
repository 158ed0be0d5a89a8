// Keyboard shortcuts, the shortcut overlay, the footer's modes with the developer panel and flags
// dock, and the Start at login switch, against the real watcher.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { access, chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

let port, home, watcher, browser;
const url = () => `http://127.0.0.1:${port}/`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const exists = (p) => access(p).then(() => true, () => false);

before(async () => {
  port = await freePort();
  home = await makeHome({ 'alpha/CLAUDE.md': '# alpha\n' }, port);
  // A stand-in desktop app on PATH, so the watcher can write an autostart entry for it.
  const tools = join(home.home, 'tools');
  await mkdir(tools, { recursive: true });
  await writeFile(join(tools, 'ostrel'), '#!/bin/sh\n');
  await chmod(join(tools, 'ostrel'), 0o755);
  watcher = await startWatcher(home.home, port, { PATH: `${tools}:/usr/bin:/bin`, XDG_CONFIG_HOME: join(home.home, 'cfg') });
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

async function openDashboard(prefs = {}) {
  const opened = await openPage(browser, url(), prefs);
  await opened.page.waitForSelector('tr.row', { timeout: 20000 });
  return opened;
}

describe('shortcuts', () => {
  it('"?" lists the shortcuts; t opens the add-task dialog and Escape closes only it; s toggles the stats page; Cmd+F focuses the search', async () => {
    const { page, context, errors } = await openDashboard({ featureProjectsHeader: true });
    await page.keyboard.press('?');
    const overlay = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    await overlay.waitFor();
    const text = await overlay.textContent();
    for (const row of ['Show this help', 'Focus search', 'Clear search / close panels', 'Add task to any project', 'Toggle history panel', 'Toggle stats panel', 'Cycle dashboard modes', 'Press any key to close']) {
      assert.ok(text.includes(row), row);
    }
    await page.screenshot({ path: join(shots, 'shortcuts-overlay.png') });
    await page.keyboard.press('x');
    await overlay.waitFor({ state: 'detached' });

    await page.keyboard.press('s');
    await page.waitForURL(/\/stats$/);
    await page.keyboard.press('t');
    const dialog = page.getByRole('dialog', { name: 'Add task' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.match(page.url(), /\/stats$/, 'Escape closed the dialog and nothing behind it');
    await page.keyboard.press('Escape');
    await page.waitForURL((u) => new URL(u).pathname === '/');
    await page.waitForSelector('tr.row');

    await page.keyboard.press('F1');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-shortcut')), 'search');
    await page.keyboard.type('zz');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[data-shortcut="search"]').inputValue(), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('Ctrl+Shift+D cycles the modes; dev mode shows the developer panel and the flags dock with rebuilding disabled', async () => {
    const { page, context, errors } = await openDashboard();
    await page.keyboard.press('Control+Shift+D');
    const panel = page.getByRole('region', { name: 'Developer panel' });
    await panel.waitFor();
    await waitFor(async () => (await panel.textContent()).includes('Repos: 1'), { what: 'the data counts' });
    assert.match(await panel.textContent(), /Connected/);
    await page.getByRole('button', { name: 'Flags', exact: true }).click();
    const dock = page.getByRole('complementary', { name: 'Flags' });
    const rebuild = dock.getByRole('button', { name: 'Rebuild desktop app' });
    assert.equal(await rebuild.isDisabled(), true);
    assert.equal(await rebuild.getAttribute('title'), 'Rebuilding the desktop app is not available');
    await dock.getByRole('searchbox', { name: 'Filter flags' }).fill('kelpify');
    assert.deepEqual(await dock.locator('label b').allTextContents(), ['Kelpify column']);
    await dock.getByRole('searchbox', { name: 'Filter flags' }).fill('');
    await page.screenshot({ path: join(shots, 'dev-mode.png') });
    await dock.getByRole('button', { name: 'Minimise' }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('proto-flags-minimised')), 'true');

    await page.keyboard.press('Control+Shift+D');
    await page.getByRole('region', { name: 'Usability Test Tasks' }).waitFor();
    assert.equal(await panel.count(), 0);
    await page.screenshot({ path: join(shots, 'usability-mode.png') });
    await page.keyboard.press('Control+Shift+D');
    await page.getByRole('region', { name: 'Usability Test Tasks' }).waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('dashboardMode')), '"production"');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('start at login', () => {
  it('the switch writes and removes the autostart entry and shows the state the watcher reports', async () => {
    const { page, context, errors } = await openPage(browser, `${url()}settings`);
    const entry = join(home.home, 'cfg', 'autostart', 'com.quillfen.ostrel.desktop');
    const toggle = page.getByRole('switch', { name: 'Start at login' });
    await toggle.click();
    await waitFor(() => exists(entry), { what: 'the autostart entry' });
    assert.match(await readFile(entry, 'utf8'), /Exec=.*\/tools\/ostrel/);
    await waitFor(async () => (await toggle.getAttribute('aria-checked')) === 'true', { what: 'the switch on' });
    await page.locator('.toast', { hasText: 'Ostrel starts at login' }).waitFor();
    await toggle.click();
    await waitFor(async () => !(await exists(entry)), { what: 'the entry removed' });
    await waitFor(async () => (await toggle.getAttribute('aria-checked')) === 'false', { what: 'the switch off' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
