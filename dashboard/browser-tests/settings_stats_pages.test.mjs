// The settings and stats pages and the header's service state, against the real watcher with a
// stand-in systemctl on PATH and a fixture task history.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startWatcher, waitFor } from './harness.mjs';

const FIXTURE = {
  'alpha/CLAUDE.md': '# alpha\n',
  'alpha/.in/one.md': '# One\n',
  'alpha/.in/built/b.md': '# Built\n',
};

// Keeps the router unit's state in $HOME/unit-state.
const SYSTEMCTL = `#!/bin/sh
echo "$@" >> "$HOME/systemctl-calls.txt"
state=$(cat "$HOME/unit-state" 2>/dev/null || echo inactive)
case "$2" in
  is-active) echo "$state"; [ "$state" = active ] && exit 0; exit 3 ;;
  start|restart) echo active > "$HOME/unit-state" ;;
  stop) echo inactive > "$HOME/unit-state" ;;
esac
exit 0
`;

// Hourly points for the last day, a pause of 6 hours, and counts that rise and fall.
function history() {
  const now = Date.now();
  const points = [];
  for (let h = 36; h >= 1; h--) {
    if (h < 30 && h > 24) continue;
    points.push({
      timestamp: new Date(now - h * 3600 * 1000).toISOString(),
      total: 3,
      refined: 0,
      auto_refined: 0,
      unrefined: 2 + (h % 4),
      later: 0,
      now: 0,
      next: 0,
      built: h % 3,
      closed: 36 - h,
      usability_issues: h % 5 === 0 ? 1 : 0,
    });
  }
  return points;
}

let port, home, watcher, browser;
const url = (path) => `http://127.0.0.1:${port}${path}`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');
const configPath = () => join(home.home, '.varnholt-config.json');

before(async () => {
  port = await freePort();
  home = await makeHome(FIXTURE, port);
  const config = JSON.parse(await readFile(configPath(), 'utf8'));
  Object.assign(config, {
    show_menu_bar_icon: false,
    ignored_projects: [{ name: 'old-thing', path: '/nowhere/old-thing' }],
  });
  await writeFile(configPath(), JSON.stringify(config));
  const apps = join(home.box, 'Apps', 'Ostrel');
  await mkdir(apps, { recursive: true });
  await writeFile(join(apps, 'projects-history.json'), JSON.stringify({ repos: { [join(home.box, 'alpha')]: { history: history() } } }));
  await mkdir(join(home.home, 'bin'), { recursive: true });
  await writeFile(join(home.home, 'bin', 'systemctl'), SYSTEMCTL);
  await chmod(join(home.home, 'bin', 'systemctl'), 0o755);
  await writeFile(join(home.home, 'unit-state'), 'inactive');
  watcher = await startWatcher(home.home, port, { PATH: `${join(home.home, 'bin')}:${process.env.PATH}` });
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  await home?.cleanup();
});

const switchState = (page, label) => page.getAttribute(`[role="switch"][aria-label="${label}"]`, 'aria-checked');

describe('settings page', () => {
  it('loads the settings, saves a switch to the configuration and lists hidden projects', async () => {
    const { page, context, errors } = await openPage(browser, url('/settings'));
    await waitFor(async () => (await page.textContent('main'))?.includes('old-thing'), { what: 'the settings reply' });
    assert.equal(await switchState(page, 'Menu bar icon'), 'false');
    await page.click('[role="switch"][aria-label="Menu bar icon"]');
    await waitFor(async () => JSON.parse(await readFile(configPath(), 'utf8')).show_menu_bar_icon === true, { what: 'the saved switch' });
    // The file is written before the reply reaches the page.
    await waitFor(async () => (await switchState(page, 'Menu bar icon')) === 'true', { what: 'the switch following the reply' });
    assert.ok(await page.isVisible('#section-hiddenProjects button:has-text("Restore")'));
    await page.screenshot({ path: join(shots, 'settings-light.png'), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('shows the stopped service in the header and starts it', async () => {
    await writeFile(join(home.home, 'unit-state'), 'inactive');
    const { page, context, errors } = await openPage(browser, url('/settings'), { colorMode: 'dark' });
    const stopped = page.locator('header .stopped');
    await waitFor(() => stopped.isVisible(), { what: '"Service stopped."' });
    assert.match(await stopped.textContent(), /Service stopped\./);
    await page.screenshot({ path: join(shots, 'settings-dark.png'), fullPage: true });
    await stopped.locator('button', { hasText: 'Start' }).click();
    await waitFor(async () => !(await stopped.isVisible()), { what: 'the service to run' });
    assert.match(await readFile(join(home.home, 'systemctl-calls.txt'), 'utf8'), /--user start com\.quillfen\.ostrel\.service/);
    await waitFor(async () => (await page.textContent('.service .word')) === 'Running', { what: 'the settings page to show it running' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('stats page', () => {
  for (const [mode, colorMode] of [
    ['total', 'light'],
    ['delta', 'dark'],
  ]) {
    it(`draws the sparkline in ${mode} mode from the history`, async () => {
      const { page, context, errors } = await openPage(browser, url('/stats'), { sparklineMode: mode, colorMode });
      const spark = page.locator('.stats-page .top svg.spark');
      await waitFor(async () => (await spark.locator('g.bar').count()) > 10, { what: 'sparkline bars' });
      assert.equal(await spark.getAttribute('data-mode'), mode);
      assert.ok((await spark.locator('line.gap').count()) >= 1, 'a dashed line marks the 6-hour pause');
      assert.equal(await spark.locator('line.baseline').count(), mode === 'delta' ? 1 : 0);
      const tip = await spark.locator('g.bar title').last().textContent();
      assert.match(tip, mode === 'delta' ? / · [+-]?\d+ tasks$/ : / · \d+ open, \d+ done$/);
      assert.match(await page.textContent('[data-section="completion"]'), /Done count/);
      await page.screenshot({ path: join(shots, `stats-${colorMode}.png`), fullPage: true });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
