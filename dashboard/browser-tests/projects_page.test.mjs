// The projects page against the real watcher and a fixture home.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  columnByRepo,
  dashboardDir,
  freePort,
  launchBrowser,
  makeHome,
  openPage,
  rowNames,
  startWatcher,
  waitFor,
} from './harness.mjs';

const HTML_TITLE = '<b>bold</b> & <img src=x onerror="window.__xss=1">';
const HTML_REPO = 'odd <img src=x onerror=window.__xss=2>';
const claude = (name) => `# ${name}\n\nA fixture repository.\n`;

const FIXTURE = {
  'alpha/CLAUDE.md': claude('alpha'),
  'alpha/.in/plain.md': '# Plain task\n',
  'alpha/.in/html.md': `# ${HTML_TITLE}\n`,
  'alpha/.in/refined/r.md': '# Refined one\n**Readiness:** refined\n',
  'alpha/.in/built/b.md': '# Built one\n',
  'Beta/one/CLAUDE.md': claude('one'),
  'Beta/one/.in/auto-refined/x.md': '# X\n',
  'Beta/one/.in/auto-refined/y.md': '# Y\n',
  'Beta/one/.in/z.md': '# Z\n',
  'Beta/two/CLAUDE.md': claude('two'),
  'Beta/two/.in/n.md': '# N\n',
  'Beta/two/.in/later/l.md': '# L\n',
  'Beta/two/.in/closed/c.md': '# C\n',
  'gamma/CLAUDE.md': claude('gamma'),
  'gamma/_docs/feedback/f1.md': '# F1\n',
  'gamma/_docs/feedback/f2.md': '# F2\n',
  'gamma/tests/test_a.py': 'def test_a(): pass\n',
  [`${HTML_REPO}/CLAUDE.md`]: claude('odd'),
};
const REPOS = ['alpha', 'gamma', HTML_REPO, 'one', 'two'];

let port, home, watcher, browser;
const url = () => `http://127.0.0.1:${port}/`;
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

async function loaded(prefs = {}, options = {}) {
  const opened = await openPage(browser, url(), prefs, options);
  await waitFor(async () => (await opened.page.$$('tr.row')).length === REPOS.length, { what: 'one row per repository' });
  return opened;
}

describe('projects page', () => {
  it('loads with the title and one row per repository, counts as on disk', async () => {
    const { page, context, errors } = await loaded();
    assert.equal(await page.title(), 'Ostrel');
    assert.deepEqual((await rowNames(page)).sort(), [...REPOS].sort());
    const expected = {
      unrefined_task_count: { alpha: '2', one: '1', two: '1', gamma: '0' },
      auto_refined_task_count: { alpha: '0', one: '2', two: '0', gamma: '0' },
      refined_task_count: { alpha: '1', one: '0', two: '0', gamma: '0' },
      built_task_count: { alpha: '1', one: '0', two: '0', gamma: '0' },
      usability_issue_count: { alpha: '0', gamma: '2' },
      test_count: { gamma: '1', alpha: '0' },
    };
    for (const [col, byRepo] of Object.entries(expected)) {
      const cells = await columnByRepo(page, col);
      for (const [repo, value] of Object.entries(byRepo)) assert.equal(cells[repo], value, `${col} of ${repo}`);
    }
    const heading = await page.textContent('th[title="unrefined items need auto refinement"]');
    assert.match(heading, /Unrefined 4/);
    assert.deepEqual(errors, []);
    for (const scheme of ['light', 'dark']) {
      const shot = await browser.newContext({ viewport: { width: 1400, height: 700 }, colorScheme: scheme });
      await shot.addInitScript(() => {
        localStorage.setItem('autoLaunchWorkspace', 'false');
        for (const f of ['featureProjectsHeader', 'featureToolbarStats', 'featureTagsColumn', 'featureRepoFilter', 'featureTableListView', 'featureActionBar'])
          localStorage.setItem(f, 'true');
      });
      const p = await shot.newPage();
      await p.goto(url());
      await p.waitForSelector('tr.row');
      await p.screenshot({ path: join(shots, `projects-${scheme}.png`) });
      await shot.close();
    }
    await context.close();
  });

  it('sorts by a heading, flips on a second click, keeps name order for ties and remembers the choice', async () => {
    const { page, context } = await loaded();
    assert.deepEqual(await rowNames(page), ['alpha', 'gamma', HTML_REPO, 'one', 'two']);
    await page.click('th[title="unrefined items need auto refinement"]');
    assert.deepEqual(await rowNames(page), ['alpha', 'one', 'two', 'gamma', HTML_REPO]);
    await page.click('th[title="unrefined items need auto refinement"]');
    assert.deepEqual(await rowNames(page), ['gamma', HTML_REPO, 'one', 'two', 'alpha']);
    await page.reload();
    await waitFor(async () => (await rowNames(page)).length === REPOS.length, { what: 'rows after reload' });
    assert.deepEqual(await rowNames(page), ['gamma', HTML_REPO, 'one', 'two', 'alpha']);
    await context.close();
  });

  it('search keeps a whole project by its name, matches repository text, and says when nothing matches', async () => {
    const { page, context } = await loaded({ featureProjectsHeader: true });
    const search = page.locator('input[placeholder="Filter projects..."]');
    await search.fill('beta');
    await waitFor(async () => (await rowNames(page)).length === 2, { what: 'the Beta rows' });
    assert.deepEqual(await rowNames(page), ['one', 'two']);
    await search.fill('GAMM');
    await waitFor(async () => (await rowNames(page)).join() === 'gamma', { what: 'gamma alone' });
    await search.fill('nothing-like-this');
    await page.waitForSelector('text=No repos match your filter');
    await context.close();
  });

  it('shows a task title and a repository name holding HTML as literal text', async () => {
    const { page, context } = await loaded();
    assert.ok(await page.$(`tr.row .repo-name:text-is("${HTML_REPO.replace(/"/g, '\\"')}")`));
    await page.click('tr.row[data-path$="/alpha"] td[data-col="unrefined_task_count"]');
    await page.waitForSelector('.task', { timeout: 10000 });
    assert.match(page.url(), /[?&]project=alpha/);
    const titles = await page.$$eval('.task', (els) => els.map((e) => e.textContent.trim()));
    assert.ok(titles.includes(HTML_TITLE), `titles: ${JSON.stringify(titles)}`);
    assert.equal(await page.$$eval('.task b, .task img, .repo-name img', (els) => els.length), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    await context.close();
  });

  it('updates a row by itself when a task file appears', async () => {
    const { page, context } = await loaded();
    await mkdir(join(home.box, 'gamma', '.in'), { recursive: true });
    await writeFile(join(home.box, 'gamma', '.in', 'new-task.md'), '# Arrived while watching\n');
    await waitFor(async () => (await columnByRepo(page, 'unrefined_task_count')).gamma === '1', {
      timeout: 30000,
      what: 'the gamma row to count the new task',
    });
    await context.close();
  });

  it('adds a task from an opened row: the count moves at once and the file appears', async () => {
    const { page, context } = await loaded();
    // The button shows on hover; a push that redraws the row meanwhile takes the hover away.
    const row = page.locator('tr.row[data-path$="/two"]');
    const add = row.locator('button[title="Add task to this project"]');
    // Hover and click together, again until the click lands (a user's mouse moves again too).
    await waitFor(
      async () => {
        await row.hover();
        return add.click({ timeout: 1500 }).then(() => true, () => false);
      },
      { what: 'a click on the add button on hover' },
    );
    const field = page.locator('.add-task textarea');
    await field.fill('Written from the browser');
    await field.press('Enter');
    await waitFor(async () => (await columnByRepo(page, 'unrefined_task_count')).two === '2', { what: 'the optimistic count' });
    await page.waitForSelector('.toast >> text=Task added');
    await waitFor(() => readdir(join(home.box, 'Beta', 'two', '.in')).then((names) => names.includes('written-from-the-browser.md')), {
      what: 'the task file',
    });
    await page.waitForSelector('.task >> text=Written from the browser');
    // The reply's update still carries the registry from before the file; the rescan that the new
    // file starts brings the count back to 2.
    await waitFor(async () => (await columnByRepo(page, 'unrefined_task_count')).two === '2', { what: 'the rescanned count' });
    await context.close();
  });

  it('opens the add-task dialog from "#add-task" and drops the fragment; unknown paths say so', async () => {
    const { page, context } = await openPage(browser, `${url()}#add-task`);
    await page.waitForSelector('[role="dialog"][aria-label="Add task"]');
    assert.equal(new URL(page.url()).hash, '');
    await page.goto(`${url()}no/such/page`);
    await page.waitForSelector('text=Page Not Found');
    await context.close();
  });

  it('reconnects after the watcher restarts', async () => {
    const { page, context } = await loaded();
    await page.waitForSelector('.footer >> text=Connected');
    await watcher.stop();
    await page.waitForSelector('.footer >> text=/Reconnecting \\(\\d+\\)\\.\\.\\./', { timeout: 10000 });
    watcher = await startWatcher(home.home, port);
    await page.waitForSelector('.footer >> text=Connected', { timeout: 40000 });
    await waitFor(async () => (await page.$$('tr.row')).length === REPOS.length, { what: 'rows after reconnecting' });
    await context.close();
  });
});
