// The header's project controls against the real watcher: New project (with a dropped inbox item),
// Add existing and Scan, each checked on disk and in the project list.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, rowNames, startWatcher, waitFor, writeFiles } from './harness.mjs';

const claude = (name) => `# ${name}\n\nA fixture repository.\n`;

let port, home, watcher, browser;
const url = () => `http://127.0.0.1:${port}/`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const exists = (p) => access(p).then(() => true, () => false);

before(async () => {
  port = await freePort();
  home = await makeHome({ 'alpha/CLAUDE.md': claude('alpha') }, port);
  await writeFile(join(home.box, '.in', 'call-acme.md'), 'call them\n');
  // Outside the watch folder: a plain folder to add, and a tree with two repositories to scan.
  await mkdir(join(home.home, 'elsewhere', 'tool'), { recursive: true });
  await writeFiles(join(home.home, 'code'), {
    'one/CLAUDE.md': claude('one'),
    'group/two/.git/HEAD': 'ref: refs/heads/main\n',
    'group/two/.in/README.md': '# inbox\n',
    'notes/readme.txt': 'not a repository\n',
  });
  watcher = await startWatcher(home.home, port);
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

async function openDashboard() {
  const opened = await openPage(browser, url());
  await opened.page.waitForSelector('tr.row', { timeout: 20000 });
  return opened;
}

const toast = (page, text) => page.locator('.toast', { hasText: text });

describe('header project controls', () => {
  it('an inbox item dropped on New project creates the project and moves the item into it', async () => {
    const { page, context, errors } = await openDashboard();
    const item = page.locator('#inbox-section .chip', { hasText: 'call-acme' });
    await item.dragTo(page.getByRole('button', { name: 'New project' }));
    const field = page.getByPlaceholder('Project name...');
    assert.equal(await field.inputValue(), 'call-acme');
    await field.fill('Acme');
    await page.screenshot({ path: join(shots, 'header-new-project.png') });
    await page.getByRole('button', { name: 'Create' }).click();
    const moved = join(home.box, 'Acme', 'Repos', 'acme', '.in', 'call-acme.md');
    await waitFor(() => exists(moved), { what: 'the item in the new project' });
    assert.equal(await readFile(moved, 'utf8'), 'call them\n');
    await toast(page, 'Acme created and item moved').waitFor();
    await waitFor(async () => (await rowNames(page)).includes('acme'), { what: 'the new project row' });
    assert.equal(await field.count(), 0, 'the name field closes');
    // The same name again: the watcher refuses, and the name stays to be changed.
    await page.getByRole('button', { name: 'New project' }).click();
    await field.fill('Acme');
    await page.getByRole('button', { name: 'Create' }).click();
    await toast(page, 'Directory already exists').waitFor();
    assert.equal(await field.inputValue(), 'Acme');
    await field.press('Escape');
    assert.equal(await field.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('Add existing lists a folder outside the watch folder and says it added the project files', async () => {
    const { page, context, errors } = await openDashboard();
    await page.getByRole('button', { name: 'Add existing' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add existing project' });
    await dialog.getByPlaceholder('Folder path…').fill(join(home.home, 'elsewhere', 'tool'));
    await page.screenshot({ path: join(shots, 'header-add-existing.png') });
    await dialog.getByRole('button', { name: 'Add' }).click();
    await toast(page, 'tool is ready. Ostrel added tracking files in that folder.').waitFor();
    assert.ok(await exists(join(home.home, 'elsewhere', 'tool', 'CLAUDE.md')));
    await waitFor(async () => (await rowNames(page)).includes('tool'), { what: 'the added project row' });
    assert.equal(await dialog.count(), 0, 'the dialog closes once the folder is listed');
    // A folder that does not exist: the dialog stays with the watcher's error.
    await page.getByRole('button', { name: 'Add existing' }).click();
    await dialog.getByPlaceholder('Folder path…').fill('/no/such/folder');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await toast(page, 'Folder does not exist: /no/such/folder').waitFor();
    assert.equal(await dialog.count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('Scan lists only the new repositories of a folder and imports the ticked ones', async () => {
    const { page, context, errors } = await openDashboard();
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    const ask = page.getByRole('dialog', { name: 'Scan for projects' });
    await ask.getByPlaceholder('Folder to scan…').fill(join(home.home, 'code'));
    await ask.getByRole('button', { name: 'Scan', exact: true }).click();
    const found = page.getByRole('dialog', { name: 'Projects found' });
    await found.waitFor();
    const names = (await found.locator('.candidates .name').allTextContents()).sort();
    assert.deepEqual(names, ['one', 'two']);
    assert.match(await found.textContent(), /2 in code\. Choose which to add to Ostrel\./);
    await found.locator('label', { hasText: 'one' }).locator('input').uncheck();
    await page.screenshot({ path: join(shots, 'header-scan-found.png') });
    await found.getByRole('button', { name: 'Add 1 project' }).click();
    await toast(page, 'Projects added').waitFor();
    await waitFor(async () => (await rowNames(page)).includes('two'), { what: 'the imported project row' });
    assert.ok(!(await rowNames(page)).includes('one'));
    assert.equal(await found.count(), 0);
    const config = JSON.parse(await readFile(join(home.home, '.varnholt-config.json'), 'utf8'));
    assert.ok(config.extra_project_paths.some((p) => p.endsWith('/code/group/two')), JSON.stringify(config.extra_project_paths));
    // A second scan offers only what is still missing.
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await ask.getByPlaceholder('Folder to scan…').fill(join(home.home, 'code'));
    await ask.getByRole('button', { name: 'Scan', exact: true }).click();
    await found.waitFor();
    assert.deepEqual(await found.locator('.candidates .name').allTextContents(), ['one']);
    await found.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('the blank slate scans the whole machine and lists what is missing', async () => {
    // The blank slate shows for an empty list, or with its preview flag.
    const { page, context, errors } = await openPage(browser, url(), { featureBlankSlate: true });
    await page.getByRole('heading', { name: 'Find your projects' }).waitFor();
    await page.screenshot({ path: join(shots, 'blank-slate.png') });
    await page.getByRole('button', { name: 'Scan for projects' }).click();
    const found = page.getByRole('dialog', { name: 'Projects found' });
    await found.waitFor({ timeout: 40000 });
    assert.match(await found.textContent(), /on this computer\. Choose which to add to Ostrel\./);
    const names = await found.locator('.candidates .name').allTextContents();
    assert.ok(names.includes('one'), names.join(', '));
    assert.ok(!names.includes('alpha'), 'a listed project is not offered');
    await found.getByRole('button', { name: 'Cancel' }).click();
    // From the header too.
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await page.getByRole('button', { name: 'Scan whole machine' }).click();
    await found.waitFor({ timeout: 40000 });
    await found.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
