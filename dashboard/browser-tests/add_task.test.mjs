// The add-task dialog against the real watcher: picking a project, a pasted PNG that becomes a
// task folder with the image, a refused oversized image, and a task for a project made on the way.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

// A 1×1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

let port, home, watcher, browser;
const url = () => `http://127.0.0.1:${port}/`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const exists = (p) => access(p).then(() => true, () => false);
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

before(async () => {
  port = await freePort();
  home = await makeHome({ 'alpha/CLAUDE.md': '# alpha\n', 'beta/CLAUDE.md': '# beta\n' }, port);
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

// Pastes a file of `bytes` (the PNG above when null) into the focused element.
function paste(page, bytes = null) {
  return page.evaluate(
    ([png, size]) => {
      const body = size === null ? Uint8Array.from(atob(png), (c) => c.charCodeAt(0)) : new Uint8Array(size);
      const dt = new DataTransfer();
      dt.items.add(new File([body], 'shot.png', { type: 'image/png' }));
      document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    [PNG, bytes],
  );
}

async function openDialog() {
  const opened = await openPage(browser, `${url()}#add-task`);
  const dialog = opened.page.getByRole('dialog', { name: 'Add task' });
  await dialog.waitFor();
  await opened.page.waitForSelector('[role="option"]', { timeout: 20000 });
  return { ...opened, dialog };
}

describe('add-task dialog', () => {
  it('a pasted PNG without text becomes a task folder holding the image; a 12 MB one is refused first', async () => {
    const { page, context, dialog, errors } = await openDialog();
    assert.equal(new URL(page.url()).hash, '', 'the fragment is removed');
    await dialog.getByPlaceholder('Search projects...').fill('bet');
    await page.keyboard.press('Enter');
    await dialog.getByText('Adding to beta').waitFor();
    await paste(page, 12 * 1024 * 1024);
    await dialog.getByRole('alert').filter({ hasText: 'Image too large: Maximum size is 10MB' }).waitFor();
    assert.equal(await dialog.getByAltText('Pasted image').count(), 0);
    await paste(page);
    await dialog.getByAltText('Pasted image').waitFor();
    await page.screenshot({ path: join(shots, 'add-task-image.png') });
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    const folder = join(home.box, 'beta', '.in', `screenshot-${today()}`);
    await waitFor(() => exists(join(folder, 'README.md')), { what: 'the task folder' });
    const files = (await readdir(folder)).sort();
    assert.deepEqual(files, ['README.md', `screenshot-${today()}.png`]);
    assert.equal((await readFile(join(folder, files[1]))).toString('base64'), PNG);
    assert.match(await readFile(join(folder, 'README.md'), 'utf8'), new RegExp(`^# Screenshot ${today()}\\n`));
    await page.locator('.toast', { hasText: 'Added to beta' }).waitFor();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a new project named in the picker gets the task once the watcher has made it', async () => {
    const { page, context, dialog } = await openDialog();
    await dialog.getByPlaceholder('Search projects...').fill('alpha');
    assert.equal(await dialog.getByText('new project – alpha').count(), 0, 'an exact name offers no new project');
    await dialog.getByPlaceholder('Search projects...').fill('Gamma');
    await page.screenshot({ path: join(shots, 'add-task-picker.png') });
    await dialog.getByText('new project – Gamma').click();
    await dialog.getByText('Adding to Gamma').waitFor();
    const field = dialog.getByRole('textbox', { name: 'Task' });
    await field.fill('First gamma task\nwith a body');
    await waitFor(async () => dialog.getByRole('button', { name: 'Add', exact: true }).isEnabled(), { what: 'Add enabled once the project exists' });
    await field.press('Enter');
    const task = join(home.box, 'Gamma', 'Repos', 'gamma', '.in', 'first-gamma-task.md');
    await waitFor(() => exists(task), { what: 'the task in the new project' });
    assert.match(await readFile(task, 'utf8'), /with a body/);
    await context.close();
  });
});
