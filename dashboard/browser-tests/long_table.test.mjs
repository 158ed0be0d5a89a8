// A table of 1,000 repositories against the real watcher: only the rows near the view are drawn,
// yet scrolling, opening a row far down, sorting and the arrow keys behave as on a short table.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, rowNames, startWatcher, waitFor } from './harness.mjs';

const COUNT = 1000;
const name = (i) => `repo-${String(i).padStart(4, '0')}`;
const FAR = name(900);

const FIXTURE = {};
for (let i = 0; i < COUNT; i++) FIXTURE[`${name(i)}/CLAUDE.md`] = `# ${name(i)}\n`;
FIXTURE[`${FAR}/.in/far.md`] = '# Far down task\n**Readiness:** unrefined\n';
FIXTURE[`${name(3)}/.in/a.md`] = '# Near the top\n';
FIXTURE[`${name(950)}/.in/.keep`] = null; // the inbox folder, empty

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

const row = (page, repo) => page.locator(`tr.row[data-path$="/${repo}"]`);
const drawn = (page) => page.$$eval('tbody tr.row', (rows) => rows.length);

// Scrolls the window to where the i-th row should be, as a drag of the scroll bar would, then
// waits for that row to be drawn and brings it into view.
async function scrollTo(page, i) {
  await page.evaluate((at) => {
    const body = document.querySelector('tbody').getBoundingClientRect();
    window.scrollTo(0, window.scrollY + body.top + body.height * at - 300);
  }, i / COUNT);
  await row(page, name(i)).waitFor({ timeout: 20000 });
  await row(page, name(i)).scrollIntoViewIfNeeded();
}

describe('a long projects table', () => {
  it('draws the rows in view, opens a row far down, sorts and moves by keys', async () => {
    const { page, context, errors } = await openPage(browser, `http://127.0.0.1:${port}/`, { sortState: { column: 'repo_name', direction: 'asc' } });
    await page.waitForSelector('tr.row', { timeout: 30000 });
    await waitFor(async () => (await page.evaluate(() => document.documentElement.scrollHeight)) > 20000, { what: 'the table to take the height of every row' });
    const first = await drawn(page);
    assert.ok(first > 10 && first < 200, `${first} rows drawn of ${COUNT}`);
    assert.deepEqual((await rowNames(page)).slice(0, 3), [name(0), name(1), name(2)]);

    // Far down: the row is drawn, opens with its board, and is named in the address.
    await scrollTo(page, 900);
    assert.ok((await drawn(page)) < 200);
    await row(page, FAR).locator('td[data-col="last_modified"]').click();
    await page.waitForSelector('tr.expanded .board .task', { timeout: 20000 });
    assert.match(await page.locator('tr.expanded').textContent(), /Far down task/);
    assert.equal(new URL(page.url()).searchParams.get('project'), FAR);
    const rows = await rowNames(page);
    const at = rows.indexOf(FAR);
    assert.deepEqual(rows.slice(at - 1, at + 2), [name(899), FAR, name(901)], 'neighbours in order around the opened row');
    await page.screenshot({ path: join(shots, 'long-table-opened-far-down.png') });

    // Back to the top and up again: the opened row keeps its board, no row is lost on the way.
    await page.evaluate(() => window.scrollTo(0, 0));
    await waitFor(async () => (await rowNames(page))[0] === name(0), { what: 'the first rows again' });
    await scrollTo(page, 900);
    assert.equal(await page.locator(`tr.row[data-path$="/${FAR}"] + tr.expanded .board`).count(), 1);

    // A sort reorders all thousand rows, not only those drawn.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.locator('thead th', { hasText: 'Project name' }).click();
    await waitFor(async () => (await rowNames(page))[0] === name(999), { what: 'the last name first' });
    assert.deepEqual((await rowNames(page)).slice(0, 3), [name(999), name(998), name(997)]);
    await page.locator('thead th', { hasText: 'Unrefined' }).click();
    await waitFor(async () => ['repo-0003', FAR].includes((await rowNames(page))[0]), { what: 'the rows with unrefined tasks first' });
    assert.deepEqual((await rowNames(page)).slice(0, 3), [name(3), FAR, name(0)]);
    await page.screenshot({ path: join(shots, 'long-table-sorted.png') });

    // Keys: down twice from the first row, then Enter opens the row that has the focus.
    await row(page, name(3)).focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.path?.split('/').pop()), name(0));
    await page.keyboard.press('Enter');
    await waitFor(async () => new URL(page.url()).searchParams.get('project') === name(0), { what: 'the row opened by Enter' });
    assert.equal(await page.locator(`tr.row[data-path$="/${name(0)}"] + tr.expanded`).count(), 1);

    // Arrow keys walk past the drawn rows: the focus reaches a row that was not drawn at first.
    await row(page, name(0)).focus();
    for (let i = 0; i < 80; i++) await page.keyboard.press('ArrowDown');
    const focused = await page.evaluate(() => document.activeElement?.dataset.path?.split('/').pop());
    assert.equal(focused, name(81), 'eighty rows on from repo-0000, past repo-0003 which sorts first');
    assert.ok(await row(page, focused).isVisible());
    await page.screenshot({ path: join(shots, 'long-table-keys.png') });

    // A counter that changes while its row is far out of view still glows when scrolled to.
    await page.locator('thead th', { hasText: 'Project name' }).click();
    await page.evaluate(() => window.scrollTo(0, 0));
    await waitFor(async () => (await rowNames(page))[0] === name(0), { what: 'name order from the top' });
    assert.equal(await row(page, name(950)).count(), 0);
    await writeFile(join(home.box, name(950), '.in', 'late.md'), '# Arrived late\n');
    await waitFor(async () => /Unrefined 3/.test(await page.locator('thead').textContent()), { what: 'the new task in the totals' });
    await scrollTo(page, 950);
    assert.match(await row(page, name(950)).locator('td[data-col="unrefined_task_count"]').getAttribute('class'), /\bglow\b/);
    assert.doesNotMatch(await row(page, name(951)).locator('td[data-col="unrefined_task_count"]').getAttribute('class'), /\bglow\b/);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
