// The task board, the editor, the review queue and the inbox and folder sections against the real
// watcher and a fixture home; every change is checked on disk.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readFile, readdir, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { columnByRepo, dashboardDir, dragUntilFiled, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

const claude = (name) => `# ${name}\n\nA fixture repository.\n`;
const task = (title, readiness = 'unrefined') => `# ${title}\n**Readiness:** ${readiness}\n**Roadmap:** now\n`;

const FIXTURE = {
  'board/CLAUDE.md': claude('board'),
  'board/.in/drag-me.md': task('Drag me'),
  'board/.in/edit-me.md': task('Edit me'),
  'board/.in/delete-me.md': task('Delete me'),
  'board/.in/keys.md': task('Move me by keys'),
  'board/.in/built/verify-me.md': '# Verify me\n**Readiness:** built\n**Done when:** it works\n',
  'target/CLAUDE.md': claude('target'),
};

let port, home, watcher, browser;
const url = () => `http://127.0.0.1:${port}/`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const boardIn = (...p) => join(home.box, 'board', '.in', ...p);
const exists = (p) => access(p).then(() => true, () => false);

before(async () => {
  port = await freePort();
  home = await makeHome(FIXTURE, port);
  await writeFile(join(home.box, '.in', 'call-target.md'), 'call them\n');
  for (const name of ['a*b.md', 'aXb.md', 'keep.txt']) await writeFile(join(home.home, 'Desktop', name), `${name}\n`);
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

const card = (page, title) => page.locator('.board .task', { hasText: title });
const column = (page, key) => page.locator(`.board [data-column="${key}"]`);

// The page with the board row opened through the address.
async function openBoard(prefs = {}) {
  const opened = await openPage(browser, `${url()}?project=board`, prefs);
  await opened.page.waitForSelector('.board .task', { timeout: 20000 });
  return opened;
}

describe('task board', () => {
  it('a card dragged from Unrefined to Refined moves its file; the counts follow and survive a reload', async () => {
    const { page, context, errors } = await openBoard();
    const before = await columnByRepo(page, 'refined_task_count');
    assert.equal(before.board, '0');
    await card(page, 'Drag me').dragTo(column(page, 'refined'));
    await waitFor(() => exists(boardIn('refined', 'drag-me.md')), { what: 'the file in refined/' });
    assert.match(await readFile(boardIn('refined', 'drag-me.md'), 'utf8'), /\*\*Readiness:\*\* refined/);
    await waitFor(async () => (await columnByRepo(page, 'refined_task_count')).board === '1', { what: 'the refined count' });
    await column(page, 'refined').locator('.task', { hasText: 'Drag me' }).waitFor();
    await page.reload();
    await page.waitForSelector('.board .task');
    // The counts after a reload are the watcher's own, which follow its debounced rescan.
    await waitFor(async () => (await columnByRepo(page, 'refined_task_count')).board === '1', { what: 'the rescanned refined count' });
    assert.equal((await columnByRepo(page, 'unrefined_task_count')).board, '3');
    await column(page, 'refined').locator('.task', { hasText: 'Drag me' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('the editor saves the exact text, asks before dropping unsaved changes and shows a failed save', async () => {
    const { page, context } = await openBoard();
    await card(page, 'Edit me').click();
    const editor = page.locator('[role="dialog"][aria-label="Edit Edit me"]');
    const area = editor.locator('textarea');
    await waitFor(async () => (await area.inputValue()) === task('Edit me'), { what: 'the loaded text' });
    const text = '# Edited title\n**Readiness:** unrefined\n\nÜnïcode body — with a tab\tand no final newline';
    await area.fill(text);
    await editor.getByText('Unsaved').waitFor();
    await page.keyboard.press('Escape');
    await editor.getByText('Discard unsaved changes?').waitFor();
    await editor.getByRole('button', { name: 'Keep editing' }).click();
    await page.keyboard.press('Control+s');
    await waitFor(async () => (await readFile(boardIn('edit-me.md'), 'utf8')) === text, { what: 'the saved file' });
    await waitFor(async () => !(await editor.getByText('Unsaved').isVisible()), { what: '"Unsaved" to go' });

    // The file goes away under the editor: the save fails and says so.
    await area.fill(`${text}\nmore`);
    await rename(boardIn('edit-me.md'), join(home.box, 'board', 'edit-me-moved.md'));
    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.getByText(/Failed to save file: File not found/).waitFor();
    await editor.getByText('Unsaved').waitFor();
    await editor.getByRole('button', { name: 'Close' }).click();
    await editor.getByRole('button', { name: 'Discard' }).click();
    await editor.waitFor({ state: 'detached' });
    await context.close();
  });

  it('delete moves the file to closed/ and Undo puts it back', async () => {
    const { page, context } = await openBoard();
    // The test before moved a task out of the inbox; its rescan may still be on the way, so the
    // count is read once it matches the files on disk.
    const onDisk = async () => String((await readdir(boardIn(), { withFileTypes: true }))
      .filter((e) => e.isFile() && e.name.endsWith('.md')).length);
    const unrefined = async () => (await columnByRepo(page, 'unrefined_task_count')).board;
    await waitFor(async () => (await unrefined()) === (await onDisk()), { what: 'the settled count' });
    const unrefinedBefore = await unrefined();
    await card(page, 'Delete me').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await waitFor(() => exists(boardIn('closed', 'delete-me.md')), { what: 'the file in closed/' });
    assert.equal(await exists(boardIn('delete-me.md')), false);
    const toast = page.locator('.toast', { hasText: 'Delete me moved to closed' });
    await toast.getByRole('button', { name: 'Undo' }).click();
    await waitFor(() => exists(boardIn('delete-me.md')), { what: 'the file back in place' });
    assert.equal(await exists(boardIn('closed', 'delete-me.md')), false);
    await card(page, 'Delete me').waitFor();
    await waitFor(async () => (await unrefined()) === unrefinedBefore, { timeout: 10000, what: 'the count back' });
    await context.close();
  });

  it('a focused card moves to the neighbouring column with Alt+arrow keys and keeps the focus', async () => {
    const { page, context } = await openBoard();
    await card(page, 'Move me by keys').focus();
    await page.keyboard.press('Alt+ArrowRight');
    await waitFor(() => exists(boardIn('auto-refined', 'keys.md')), { what: 'the file in auto-refined/' });
    const moved = column(page, 'auto-refined').locator('.task', { hasText: 'Move me by keys' });
    await waitFor(() => moved.evaluate((el) => el === document.activeElement), { what: 'the focus on the moved card' });
    await page.keyboard.press('Alt+ArrowLeft');
    await waitFor(() => exists(boardIn('keys.md')), { what: 'the file back in .in/' });
    assert.equal(new URL(page.url()).pathname, '/'); // Alt+Left did not go Back
    await context.close();
  });

  it('the review queue verifies a built task and closes when empty', async () => {
    const { page, context } = await openBoard();
    await page.locator('tr.row[data-path$="/board"] button[title="Click to review built tasks"]').click();
    const queue = page.locator('[role="dialog"][aria-label="Review queue"]');
    await queue.getByText('Done when: it works').waitFor();
    await queue.getByRole('button', { name: 'Verify' }).click();
    await queue.waitFor({ state: 'detached' });
    await waitFor(() => exists(boardIn('closed', 'verify-me.md')), { what: 'the verified file in closed/' });
    await context.close();
  });
});

describe('inbox and folder sections', () => {
  it('an inbox item dragged onto a row lands in that project', async () => {
    const { page, context } = await openPage(browser, url());
    const item = page.locator('#inbox-section .chip', { hasText: 'call-target' });
    const filed = () => exists(join(home.box, 'target', '.in', 'call-target.md'));
    const toasts = await dragUntilFiled(page, item, page.locator('tr.row[data-path$="/target"]'), filed, { what: 'the item in target/.in' });
    if (!(await filed())) {
      const found = (await readdir(home.home, { recursive: true })).filter((p) => p.endsWith('call-target.md'));
      assert.fail(`the inbox item is not in target/.in; found at ${JSON.stringify(found)}, toasts ${JSON.stringify(toasts)}`);
    }
    await waitFor(async () => toasts.some((t) => t.includes('Item moved')) || (await page.locator('.toast', { hasText: 'Item moved' }).count()) > 0, { what: 'the "Item moved" toast' });
    await context.close();
  });

  it('a Desktop file excluded with a * in its name hides only itself', async () => {
    const { page, context } = await openPage(browser, url(), { enableItemContextMenu: true });
    const desktop = page.locator('[data-connector="desktop"]');
    await desktop.locator('.chip', { hasText: 'aXb' }).waitFor();
    await desktop.locator('.chip', { hasText: 'a*b' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Exclude' }).click();
    await desktop.locator('.chip', { hasText: 'a*b' }).waitFor({ state: 'detached' });
    assert.equal(await desktop.locator('.chip', { hasText: 'aXb' }).count(), 1);
    const config = JSON.parse(await readFile(join(home.home, '.varnholt-config.json'), 'utf8'));
    assert.ok(config.inbox_excluded_patterns.includes('a[*]b.md'), JSON.stringify(config.inbox_excluded_patterns));
    assert.ok(config.inbox_excluded_patterns.includes('.*'), 'the kept patterns stay');
    await context.close();
  });

  it('a Desktop file dragged onto a row is filed there; turning Auto-import off sends nothing', async () => {
    const { page, context } = await openPage(browser, url());
    const sent = [];
    page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(String(f.payload))));
    await page.reload();
    const desktop = page.locator('[data-connector="desktop"]');
    // The exclusion of the test before still brings pushes while this one drags.
    const filed = () => exists(join(home.box, 'target', '.in', 'aXb.md'));
    const chip = desktop.locator('.chip', { hasText: 'aXb' });
    const toasts = await dragUntilFiled(page, chip, page.locator('tr.row[data-path$="/target"]'), filed, { what: 'the Desktop file in target/.in' });
    if (!(await filed())) {
      const found = (await readdir(home.home, { recursive: true })).filter((p) => p.endsWith('aXb.md'));
      assert.fail(`the Desktop file is not in target/.in; found at ${JSON.stringify(found)}, toasts ${JSON.stringify(toasts)}`);
    }
    const toggle = desktop.getByRole('switch');
    assert.equal(await toggle.isChecked(), false);
    await desktop.locator('label', { hasText: 'Auto-import' }).click();
    await waitFor(() => sent.some((m) => m.includes('"apply_desktop_filters"')), { what: 'one pass when turned on' });
    const count = sent.filter((m) => m.includes('"apply_desktop_filters"')).length;
    await desktop.locator('label', { hasText: 'Auto-import' }).click();
    await page.waitForTimeout(300);
    assert.equal(sent.filter((m) => m.includes('"apply_desktop_filters"')).length, count);
    assert.equal(await exists(join(home.home, 'Desktop', 'keep.txt')), true);
    await context.close();
  });

  it('"Route now" shows while routing is paused and reports that no router runs', async () => {
    await writeFile(join(home.box, '.in', 'waiting.md'), 'wait\n');
    await writeFile(join(home.home, '.ostrel-pause-inbox-routing'), '');
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    // The snapshots say routing is paused, whichever source reports the marker.
    await page.routeWebSocket(/.*/, (ws) => {
      const server = ws.connectToServer();
      server.onMessage((m) => {
        const msg = JSON.parse(String(m));
        if (msg.type === 'initial' || msg.type === 'update') msg.paused_inbox_routing = true;
        ws.send(JSON.stringify(msg));
      });
    });
    await page.goto(url());
    await page.locator('#inbox-section').getByRole('button', { name: 'Route now' }).click();
    await page.locator('.toast', { hasText: 'Router is not running' }).waitFor();
    await context.close();
  });

  it('screenshots of the board and sections in light and dark mode', async () => {
    await writeFile(join(home.box, 'board', '.in', 'another.md'), task('Another task with a longer title to wrap'));
    for (const scheme of ['light', 'dark']) {
      const { page, context } = await openPage(browser, `${url()}?project=board`, {}, { colorScheme: scheme });
      await page.waitForSelector('.board .task');
      await page.locator('label', { hasText: 'Show closed' }).click();
      await page.screenshot({ path: join(shots, `board-${scheme}.png`), fullPage: true });
      await context.close();
    }
    assert.ok((await readdir(shots)).includes('board-dark.png'));
  });
});
