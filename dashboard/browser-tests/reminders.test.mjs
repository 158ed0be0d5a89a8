// The reminders chips, the pause switches and the reminders page against the real watcher.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

const SNAPSHOT = {
  count: 3,
  incomplete_reminders: [
    { title: 'Call the bank', is_recurring: false },
    { title: 'Water plants', is_recurring: true },
    { title: 'Renew passport', is_recurring: false },
  ],
};
const FIXTURE = {
  'alpha/CLAUDE.md': '# alpha\n',
  'alpha/.in/plain.md': '# Plain task\n',
  'Apps/Ostrel/reminders-data.json': JSON.stringify(SNAPSHOT),
};

let port, home, watcher, browser;
const url = (path = '/') => `http://127.0.0.1:${port}${path}`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const exists = (p) => access(p).then(() => true, () => false);

before(async () => {
  port = await freePort();
  home = await makeHome(FIXTURE, port);
  // No mover runs here: importing stays paused so no trigger is left behind.
  await writeFile(join(home.home, '.ostrel-pause-reminders'), '');
  await writeFile(join(home.home, '.ostrel-config.json'), JSON.stringify({ refresh_interval: 45 }));
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

const chipTitles = (page) => page.$$eval('.reminders .chip', (els) => els.map((e) => e.textContent.trim()));

describe('reminders', () => {
  it('shows the open reminders as chips and moves a dropped one into the project', async () => {
    const { page, context, errors } = await openPage(browser, url());
    await page.waitForSelector('.reminders .chip');
    assert.deepEqual(await chipTitles(page), ['Call the bank', 'Renew passport']);  // repeating ones hidden
    assert.equal(await page.textContent('.reminders .count'), '3');
    assert.equal(await page.getAttribute('.reminders .chip >> nth=0', 'title'), 'Call the bank\nDrag to a project to move');
    await page.screenshot({ path: join(shots, 'reminders.png') });

    await page.dragAndDrop('.reminders .chip >> text=Call the bank', 'tr.row');
    await page.waitForSelector('.toast >> text=Reminder moved');
    await page.waitForSelector('.toast >> text=Moved reminder "Call the bank" to alpha/.in/');
    assert.equal(await readFile(join(home.box, 'alpha', '.in', 'Call the bank.md'), 'utf8'), '# Call the bank\n');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('flips both pause switches through the watcher', async () => {
    const { page, context, errors } = await openPage(browser, url());
    const routing = page.locator('[data-switch="inbox-routing"] input');
    const reminders = page.locator('.reminders [data-switch="reminders"] input');
    await reminders.waitFor({ state: 'attached' });
    assert.equal(await routing.isChecked(), true);
    assert.equal(await reminders.isChecked(), false);  // paused at start
    // "Move now" is offered only while importing is paused.
    assert.equal(await page.isVisible('.reminders button >> text=Move now'), true);

    await page.click('[data-switch="inbox-routing"]');
    await waitFor(() => exists(join(home.home, '.ostrel-pause-inbox-routing')), { what: 'the routing marker' });
    await waitFor(async () => !(await routing.isChecked()), { what: 'the routing switch off' });

    await page.click('.reminders [data-switch="reminders"]');
    await waitFor(async () => !(await exists(join(home.home, '.ostrel-pause-reminders'))), { what: 'the reminders marker gone' });
    await waitFor(() => reminders.isChecked(), { what: 'the reminders switch on' });
    await waitFor(async () => !(await page.isVisible('.reminders button >> text=Move now')), { what: 'Move now hidden' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('reads and saves the reminders page settings', async () => {
    const { page, context, errors } = await openPage(browser, url('/connectors/reminders'));
    await page.waitForSelector('h1 >> text=Reminders');
    await waitFor(async () => (await page.inputValue('#refresh-interval')) === '45', { what: 'the stored interval' });
    await page.fill('#refresh-interval', '1000');
    await page.press('#refresh-interval', 'Tab');
    await page.fill('#reminders-folder', '~/todos');
    await page.press('#reminders-folder', 'Enter');
    await waitFor(async () => {
      const stored = JSON.parse(await readFile(join(home.home, '.ostrel-config.json'), 'utf8'));
      return stored.refresh_interval === 300 && stored.reminders_folder === '~/todos';
    }, { what: 'the router configuration' });
    assert.equal(await page.inputValue('#refresh-interval'), '300');
    await page.waitForSelector('text=Saved');
    await page.screenshot({ path: join(shots, 'reminders-page.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
