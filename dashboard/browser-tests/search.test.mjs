// Search across every project against the real watcher: `/` focuses the header's box, the watcher's
// hits show grouped by project, and Enter opens the task's row with its card focused.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher } from './harness.mjs';

const FIXTURE = {
  'shop/CLAUDE.md': '# shop\n\nThe web shop.\n',
  'shop/.in/refined/checkout.md': '# Checkout\n**Readiness:** refined\n**Done when:** a receipt is mailed to the buyer\n',
  'shop/.in/cart.md': '# Cart badge\n**Readiness:** unrefined\n',
  'blog/CLAUDE.md': '# blog\n\nNotes.\n',
  'blog/.in/receipts.md': '# Receipts page\n**Readiness:** unrefined\n',
};

let port, home, watcher, browser;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');

before(async () => {
  port = await freePort();
  home = await makeHome(FIXTURE, port);
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

describe('search everything', () => {
  it('/ focuses the box, Enter opens the task row at its card, Escape closes the list', async () => {
    const { page, context, errors } = await openPage(browser, `http://127.0.0.1:${port}/`);
    await page.waitForSelector('tr.row', { timeout: 20000 });
    const box = page.locator('[data-shortcut="search-everything"]');

    await page.keyboard.press('/');
    assert.equal(await box.evaluate((el) => el === document.activeElement), true);
    await page.keyboard.type('RECEIPT');
    const list = page.locator('#search-everything-list');
    // A title match ranks before a "Done when" match; each under its project.
    await list.locator('.hit').nth(1).waitFor();
    assert.deepEqual(await list.locator('h5').allTextContents(), ['blog', 'shop']);
    assert.deepEqual(await list.locator('.hit .title').allTextContents(), ['Receipts page', 'Checkout']);
    await list.getByText('Done when: a receipt is mailed to the buyer').waitFor();
    await page.screenshot({ path: join(shots, 'search-dropdown.png') });

    await page.keyboard.press('ArrowDown');
    assert.equal(await list.locator('.hit.active .title').textContent(), 'Checkout');
    await page.keyboard.press('Enter');
    await list.waitFor({ state: 'detached' });
    assert.match(page.url(), /[?&]project=shop\b/);
    const card = page.locator('.board .task', { hasText: 'Checkout' });
    await card.waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-path')?.endsWith('/refined/checkout.md'));
    await page.screenshot({ path: join(shots, 'search-opened.png') });

    // Nothing found says so; Escape closes the list, a second Escape empties the box.
    await page.keyboard.press('/');
    await page.keyboard.type('zebra');
    await list.getByText('No matches').waitFor();
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    assert.equal(await box.inputValue(), 'zebra');
    await page.keyboard.press('Escape');
    assert.equal(await box.inputValue(), '');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
