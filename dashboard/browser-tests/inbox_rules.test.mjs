// The routing filters page against the real watcher: editing terms, saving the normal form, the
// suggestions, and the plain-text editor for a file the project list cannot carry.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

let port, home, watcher, browser, filters;
const url = (path = '/') => `http://127.0.0.1:${port}${path}`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const exists = (p) => access(p).then(() => true, () => false);

before(async () => {
  port = await freePort();
  home = await makeHome({ 'acme/CLAUDE.md': '# acme\n', 'acme/.in/first.md': '# First\n' }, port);
  filters = join(home.home, '.claude', 'inbox-filters.yaml');
  await mkdir(join(home.home, '.claude'), { recursive: true });
  await writeFile(
    filters,
    `# my notes\nfilters:\n  - target: acme\n    patterns:\n      - acme\nproject_paths:\n  acme: ${join(home.box, 'acme')}\n`,
  );
  await writeFile(join(home.box, '.in', 'zeta-1.md'), 'one\n');
  await writeFile(join(home.box, '.in', 'zeta-2.md'), 'two\n');
  // A stand-in opener records what the watcher opens.
  const bin = join(home.home, 'bin');
  await mkdir(bin, { recursive: true });
  await writeFile(join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$HOME/opened.txt"\n', { mode: 0o755 });
  watcher = await startWatcher(home.home, port, { PATH: `${bin}:${process.env.PATH}` });
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

const terms = (page, target) => page.$$eval(`article[aria-label="Project ${target}"] .term span`, (els) => els.map((e) => e.textContent.trim()));

describe('routing filters page', () => {
  it('adds a term, saves the normal form, and the next scan files a matching inbox item', async () => {
    const { page, context, errors } = await openPage(browser, url('/inbox-rules'));
    await page.waitForSelector('h1 >> text=Routing filters');
    await page.waitForSelector('article[aria-label="Project acme"]');
    assert.deepEqual(await terms(page, 'acme'), ['acme']);
    assert.equal(await page.isDisabled('main.page .title button.primary'), true);
    await page.waitForSelector('.suggestion >> text=2 items start with "zeta-"');
    const preview = (name) => page.textContent(`.preview-item:has-text("${name}")`);
    await writeFile(join(home.box, '.in', 'March bill.md'), 'The INVOICE for March\n');
    await page.waitForSelector('.preview-item >> text=March bill.md');
    assert.match(await preview('March bill.md'), /no rule/);

    await page.fill('article[aria-label="Project acme"] input', 'invoice');
    await page.press('article[aria-label="Project acme"] input', 'Enter');
    assert.deepEqual(await terms(page, 'acme'), ['acme', 'invoice']);
    await page.waitForSelector('text=Unsaved changes');
    // The dry run follows the unsaved terms; nothing has moved yet.
    await waitFor(async () => /→ acme \(rule 1, “invoice”\)/.test(await preview('March bill.md')), { what: 'the dry run to follow the edit' });
    assert.equal(await exists(join(home.box, '.in', 'March bill.md')), true);
    await page.click('.suggestion button');
    assert.deepEqual(await terms(page, 'zeta'), ['zeta-']);
    await waitFor(async () => /No project path for 'zeta'/.test(await preview('zeta-1.md')), { what: 'the dry run to name the missing folder' });
    await page.screenshot({ path: join(shots, 'inbox-rules.png'), fullPage: true });

    await page.keyboard.press('Control+s');
    await page.waitForSelector('main.page .title button.primary >> text=Saved');
    assert.equal(await page.isVisible('text=Unsaved changes'), false);
    const saved = await readFile(filters, 'utf8');
    assert.equal(
      saved,
      `# Inbox routing filters for /check command\n# Checked in order, first match wins\n` +
        `# Patterns match against both filename and content (case-insensitive)\n` +
        `# Deterministic matches are auto-moved without confirmation\n\nfilters:\n` +
        `  - target: acme\n    patterns:\n      - acme\n      - invoice\n\n` +
        `  - target: zeta\n    patterns:\n      - zeta-\n\n` +
        `# Project path mappings (project_name \u2192 filesystem path)\nproject_paths:\n  acme: ${join(home.box, 'acme')}\n`,
    );

    // Saved, the new term files the note at the next scan.
    await writeFile(join(home.box, '.in', 'nudge.txt'), 'a change in the inbox\n');
    await waitFor(() => exists(join(home.box, 'acme', '.in', 'March bill.md')), { what: 'the note to be filed' });
    assert.equal(await exists(join(home.box, '.in', 'zeta-1.md')), true); // no folder for zeta

    await page.reload();
    await page.waitForSelector('article[aria-label="Project acme"]');
    assert.deepEqual(await terms(page, 'acme'), ['acme', 'invoice']);
    assert.equal(await page.isDisabled('main.page .title button.primary'), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('adds a blank rule from the inbox section and opens the file', async () => {
    const { page, context, errors } = await openPage(browser, url('/'));
    await page.locator('#inbox-section').getByRole('button', { name: '+ Add filter' }).click();
    await page.waitForSelector('.toast >> text=Filter added');
    assert.match(await readFile(filters, 'utf8'), /\n {2}# --- New rule \(fill in and remove this comment\) ---\n {2}- match: filename\n {4}pattern: ""\n {4}target: ""\n/);
    await waitFor(() => readFile(join(home.home, 'opened.txt'), 'utf8').then((t) => t === `${filters}\n`), { what: 'the file to be opened' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('opens a file it cannot carry in the text editor and saves it as typed', async () => {
    const original = `filters:\n  - {target: acme, patterns: [acme, bill]}\nproject_paths:\n  acme: ${join(home.box, 'acme')}\n`;
    await writeFile(filters, original);
    const { page, context, errors } = await openPage(browser, url('/inbox-rules'));
    await page.waitForSelector('text=Could not read filters as a project list');
    const editor = 'textarea[aria-label="Inbox filter rules"]';
    assert.equal(await page.inputValue(editor), original);
    assert.equal(await page.isDisabled('main.page .title button.primary'), true);

    // Broken YAML: the watcher refuses it and the file stays.
    await page.fill(editor, original + 'filters: [\n');
    await page.click('main.page .title button.primary');
    await page.waitForSelector('main.page .title button.primary >> text=Error');
    await page.waitForSelector('[role=alert] >> text=Invalid YAML');
    await page.screenshot({ path: join(shots, 'inbox-rules-fallback.png'), fullPage: true });
    assert.equal(await readFile(filters, 'utf8'), original);

    await page.fill(editor, original + '# checked\n');
    await page.click('main.page .title button.primary');
    await page.waitForSelector('main.page .title button.primary >> text=Saved');
    assert.equal(await readFile(filters, 'utf8'), original + '# checked\n');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
