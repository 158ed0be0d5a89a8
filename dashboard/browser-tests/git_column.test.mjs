// The Git column and the "Changes to commit" filter against the real watcher reading real git
// repositories.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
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

const FIXTURE = {
  'clean/CLAUDE.md': '# clean\n',
  'clean/src/app.py': 'print(1)\n',
  'busy/CLAUDE.md': '# busy\n',
  'busy/src/app.py': 'print(1)\n',
  'busy/src/lib.py': 'X = 1\n',
  'small/CLAUDE.md': '# small\n',
  'small/notes.md': 'notes\n',
  'plain/CLAUDE.md': '# plain\n',
};
const REPOS = ['busy', 'clean', 'plain', 'small'];

let port, home, watcher, browser;
const url = () => `http://127.0.0.1:${port}/`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');

// Commits a repository's files; with a remote, pushes them to a bare repository outside the roots.
function commitAll(name, withRemote) {
  const dir = join(home.box, name);
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '-m', 'first');
  if (withRemote) {
    const bare = join(home.home, 'remotes', `${name}.git`);
    execFileSync('mkdir', ['-p', bare]);
    git(bare, 'init', '-q', '--bare', '-b', 'main');
    git(dir, 'remote', 'add', 'origin', bare);
    git(dir, 'push', '-q', '-u', 'origin', 'main');
  }
}

before(async () => {
  port = await freePort();
  home = await makeHome(FIXTURE, port);
  commitAll('clean', true);
  commitAll('busy', true);
  commitAll('small', false);
  // Two changes in busy (one edited, one new), one in small.
  await writeFile(join(home.box, 'busy', 'src', 'app.py'), 'print(2)\n');
  await writeFile(join(home.box, 'busy', 'src', 'new.py'), 'Y = 2\n');
  await writeFile(join(home.box, 'small', 'notes.md'), 'more notes\n');
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

const commitButton = (page) => page.locator('nav[aria-label="Project type"] button', { hasText: 'Changes to commit' });

describe('git column', () => {
  it('tells each repository\'s git state and counts the ones with changes to commit', async () => {
    const { page, context, errors } = await openPage(browser, url());
    await waitFor(async () => (await page.$$('tr.row')).length === REPOS.length, { what: 'one row per repository' });
    const cells = await columnByRepo(page, 'git_status');
    assert.deepEqual(cells, { busy: '2 uncommitted', clean: 'Clean', plain: 'No git', small: '1 uncommitted' });
    assert.equal(await page.getAttribute('tr.row[data-path$="/small"] td[data-col="git_status"] [title]', 'title'),
      '1 uncommitted, no remote on main');
    assert.equal((await commitButton(page).textContent()).trim(), 'Changes to commit2');
    await page.screenshot({ path: join(shots, 'git-column-all.png') });

    await commitButton(page).click();
    await waitFor(async () => (await rowNames(page)).length === 2, { what: 'the repositories with changes' });
    assert.deepEqual((await rowNames(page)).sort(), ['busy', 'small']);
    await page.screenshot({ path: join(shots, 'git-column-commit.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('follows an edit and a commit within seconds', async () => {
    const { page, context } = await openPage(browser, url(), { projectTypeFilter: 'all' });
    await waitFor(async () => (await page.$$('tr.row')).length === REPOS.length, { what: 'one row per repository' });
    await writeFile(join(home.box, 'clean', 'src', 'app.py'), 'print(3)\n');
    await waitFor(async () => (await columnByRepo(page, 'git_status')).clean === '1 uncommitted', {
      what: 'the edited repository to show its change',
    });
    await waitFor(async () => (await commitButton(page).textContent()).trim() === 'Changes to commit3', {
      what: 'three repositories with changes',
    });
    git(join(home.box, 'clean'), 'commit', '-q', '-am', 'second');
    await waitFor(async () => (await columnByRepo(page, 'git_status')).clean === '↑1 to push', {
      what: 'the commit to show as one to push',
    });
    await context.close();
  });
});
