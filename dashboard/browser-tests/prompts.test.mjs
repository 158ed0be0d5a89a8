// The broadcast dialog, the live run strip and the history panel against the real watcher, with a
// stand-in coding agent on PATH.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

const GIT_ENV = {
  ...process.env,
  GIT_AUTHOR_NAME: 'T',
  GIT_AUTHOR_EMAIL: 't@example.org',
  GIT_COMMITTER_NAME: 'T',
  GIT_COMMITTER_EMAIL: 't@example.org',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_CONFIG_NOSYSTEM: '1',
};
const git = (cwd, ...args) => execFileSync('git', args, { cwd, env: GIT_ENV, stdio: ['ignore', 'pipe', 'pipe'] }).toString();

// "alpha" reports two steps and succeeds; "beta" works until it is stopped.
const AGENT = `#!/bin/sh
name=$(basename "$PWD")
echo "$name" >> "$HOME/agent.log"
echo "reading the code"
if [ "$name" = beta ]; then echo "still thinking"; exec sleep 120; fi
sleep 1
echo "updated 3 dependencies"
`;

const tasks = Object.fromEntries(Array.from({ length: 104 }, (_, i) => [`alpha/.in/task-${String(i).padStart(3, '0')}.md`, `# Task ${i}\n`]));
const FIXTURE = {
  'alpha/CLAUDE.md': '# alpha\n',
  ...tasks,
  'beta/CLAUDE.md': '# beta\n',
  'beta/.in/README.md': 'inbox\n',
};

let port, home, watcher, browser;
const url = () => `http://127.0.0.1:${port}/`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');

before(async () => {
  port = await freePort();
  home = await makeHome(FIXTURE, port);
  const alpha = join(home.box, 'alpha');
  git(alpha, 'init', '-q', '-b', 'main');
  git(alpha, 'add', '-A');
  git(alpha, 'commit', '-q', '-m', 'Add the backlog');
  await mkdir(join(alpha, '.in', 'refined'), { recursive: true });
  git(alpha, 'mv', '.in/task-000.md', '.in/refined/task-000.md');
  git(alpha, 'commit', '-q', '-m', 'Refine task 0');
  const bin = join(home.home, 'bin');
  await mkdir(bin, { recursive: true });
  await writeFile(join(bin, 'claude'), AGENT);
  await chmod(join(bin, 'claude'), 0o755);
  watcher = await startWatcher(home.home, port, { PATH: `${bin}:${process.env.PATH}` });
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

describe('broadcast prompt', () => {
  it('sends to the chosen projects and shows the runs live, with cancel', async () => {
    const { page, context, errors } = await openPage(browser, url(), { featureBroadcastPrompt: true });
    await page.waitForSelector('tr.row');
    await page.click('header >> text=Broadcast prompt');
    const dialog = page.locator('[role=dialog][aria-label="Broadcast prompt"]');
    const send = dialog.locator('button', { hasText: 'Send' });
    assert.equal(await send.isDisabled(), true);
    await dialog.locator('textarea').fill('Update the dependencies');
    await dialog.locator('text=All projects').click();
    assert.equal(await send.isDisabled(), false);
    await page.screenshot({ path: join(shots, 'broadcast-dialog.png') });
    await send.click();
    await page.waitForSelector('.toast >> text=Prompt running');

    const strip = page.locator('section[aria-label="Broadcast running"]');
    await waitFor(async () => (await strip.locator('li[data-state=completed]').count()) === 1, { what: 'alpha done' });
    const beta = strip.locator('li', { hasText: 'beta' });
    await waitFor(async () => (await beta.getAttribute('data-state')) === 'running' && (await beta.textContent()).includes('still thinking'), { what: 'beta running with output' });
    assert.match(await strip.locator('header').textContent(), /1 running · 1 done/);
    await strip.locator('li', { hasText: 'alpha' }).locator('button', { hasText: 'Output' }).click();
    await page.screenshot({ path: join(shots, 'broadcast-running.png') });

    await beta.locator('button', { hasText: 'Cancel' }).click();
    await waitFor(async () => (await beta.getAttribute('data-state')) === 'cancelled', { what: 'beta cancelled' });
    await page.waitForSelector('.toast >> text=Broadcast finished');
    assert.match(await strip.locator('header').textContent(), /1 done · 1 cancelled/);
    await page.screenshot({ path: join(shots, 'broadcast-finished.png') });
    // Each copy was written; alpha's moved on to built.
    assert.ok(existsSync(join(home.box, 'alpha/.in/built/prompt--update-the-dependencies.md')));
    assert.ok(existsSync(join(home.box, 'beta/.in/prompt--update-the-dependencies.md')));
    assert.deepEqual((await readFile(join(home.home, 'agent.log'), 'utf8')).trim().split('\n').sort(), ['alpha', 'beta']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('history panel', () => {
  it('loads, groups by day and loads more', async () => {
    const { page, context, errors } = await openPage(browser, url());
    await page.waitForSelector('tr.row');
    await page.keyboard.press('h');
    const panel = page.locator('[role=dialog][aria-label="History"]');
    await panel.locator('h3', { hasText: 'Today' }).waitFor();
    await waitFor(async () => (await panel.locator('.event').count()) === 100, { what: 'the first page' });
    const first = panel.locator('.event').first();
    assert.match(await first.textContent(), /task 000/);
    assert.match(await first.textContent(), /unrefined\s*→\s*refined/);
    await page.screenshot({ path: join(shots, 'history-panel.png') });
    await panel.locator('button', { hasText: 'Load more' }).click();
    // 104 created and 1 moved; the page after the oldest time repeats none.
    await waitFor(async () => (await panel.locator('.event').count()) === 105, { what: 'the second page' });
    assert.equal(await panel.locator('button', { hasText: 'Load more' }).count(), 0);
    await page.keyboard.press('Escape');
    await waitFor(async () => (await panel.count()) === 0, { what: 'the panel to close' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('background auto-refine', () => {
  it('starts when switched on and says what it does', async () => {
    const { page, context, errors } = await openPage(browser, url(), { featureBackgroundAutoRefine: true });
    const strip = page.locator('section[aria-label="Background auto-refine"]');
    await strip.locator('text=Paused. Unrefined tasks wait until you turn this back on.').waitFor();
    await strip.locator('text=On while Ostrel is open').click();
    await waitFor(async () => /Investigating|Last: /.test(await strip.locator('.line').textContent()), { what: 'a run' });
    await page.screenshot({ path: join(shots, 'auto-refine.png'), clip: { x: 0, y: 0, width: 1400, height: 320 } });
    await strip.locator('text=On while Ostrel is open').click();
    await strip.locator('text=Paused. Unrefined tasks wait until you turn this back on.').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
