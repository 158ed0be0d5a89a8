// The Notion page against the real watcher and a fake of the Notion API: a token saved from the
// page is masked afterwards, the check lists the shared databases, and an added database's open
// rows show as chips on the main page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startFakeWebServices, startWatcher, waitFor } from './harness.mjs';

let port, home, watcher, browser, fake;
const url = (path = '/') => `http://127.0.0.1:${port}${path}`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const TASKS = 'd1d1d1d1111141118111111111111111';

before(async () => {
  port = await freePort();
  fake = await startFakeWebServices();
  home = await makeHome({ 'alpha/CLAUDE.md': '# alpha\n' }, port);
  const configPath = join(home.home, '.varnholt-config.json');
  const config = JSON.parse(await readFile(configPath, 'utf8'));
  config.notion_api_url = fake.url;
  await writeFile(configPath, JSON.stringify(config));
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  fake?.stop();
  await home?.cleanup();
});

describe('notion page', () => {
  it('saves a token, masks it, lists the databases and shows their open rows', async () => {
    const { page, context, errors } = await openPage(browser, url('/connectors/notion'));
    const stored = async () => JSON.parse(await readFile(join(home.home, '.varnholt-config.json'), 'utf8')).notion_connector;
    await page.waitForLoadState('networkidle');
    await page.click('text=Enable Notion connector');
    await waitFor(async () => (await stored())?.enabled === true, { what: 'the connector switched on' });
    await page.waitForSelector('#notion-token');
    assert.equal(await page.getAttribute('#notion-token', 'type'), 'password');
    assert.match(await page.textContent('[data-test=token-state]'), /Token: not set/);

    await page.fill('#notion-token', 'secret_good');
    await page.dispatchEvent('#notion-token', 'change');
    await page.waitForSelector('[data-test=token-state] strong:text-is("set")');
    await waitFor(async () => (await page.inputValue('#notion-token')) === '', { what: 'the field to empty' });
    assert.match(await page.textContent('[data-test=token-state]'), /Token: set/);

    await page.click('text=Test connection');
    await page.waitForSelector('text=Connected as Ostrel inbox');
    const titles = await page.$$eval('.databases .db-title', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(titles, ['Home tasks', 'Reading list']);
    await page.click('.databases li:has-text("Home tasks") >> text=Add');
    await waitFor(async () => (await page.inputValue('#notion-databases')).includes(TASKS), { what: 'the id in the list' });
    await page.screenshot({ path: join(shots, 'notion.png') });

    await waitFor(async () => {
      const c = await stored();
      return c?.token === 'secret_good' && c.database_ids.includes(TASKS);
    }, { what: 'the stored configuration' });
    assert.ok(!(await page.content()).includes('secret_good'));

    await page.goto(url('/'));
    await page.waitForSelector('[data-connector=notion] .chip', { timeout: 45000 });
    const chips = await page.$$eval('[data-connector=notion] .chip', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(chips, ['Call the plumber', 'Untitled', 'Renew passport']);
    assert.match(await page.getAttribute('[data-connector=notion] .chip >> nth=0', 'title'), /Database: Home tasks/);
    await page.screenshot({ path: join(shots, 'notion-chips.png') });
    assert.ok(!watcher.log().includes('secret_good'));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
