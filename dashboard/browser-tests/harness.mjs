// Starts the real watcher with a temporary home and drives the dashboard in Debian's Chromium.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir, arch } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const dashboardDir = resolve(here, '..');
const repoRoot = resolve(dashboardDir, '..');
const triple = `${arch() === 'x64' ? 'x86_64' : arch() === 'arm64' ? 'aarch64' : arch()}-unknown-linux-gnu`;
export const watcherPath = process.env.OSTREL_WATCHER ?? join(repoRoot, 'src-shell', 'bin', `varnholt-service-${triple}`);
export const builtDir = process.env.OSTREL_DASHBOARD_DIR ?? join(dashboardDir, '.output', 'public');

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

export async function waitFor(check, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      if (await check()) return;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// Drags `chip` onto `target` until `filed()` holds. Under heavy load a synthetic drop is now and
// then lost; a user would drag again, so this does too, a bounded number of times. A drop hides the
// chip at once, so a slow move leaves neither chip nor file for a while: it waits for one of them
// before dragging again, and reloads when a lost reply left neither. Returns the toasts it saw.
export async function dragUntilFiled(page, chip, target, filed, { attempts = 3, what = 'the filed item' } = {}) {
  const toasts = [];
  for (let attempt = 0; attempt < attempts && !(await filed()); attempt++) {
    const seen = await waitFor(async () => (await filed()) || (await chip.isVisible()), { timeout: 20000, what: 'the chip or the filed item' }).then(() => true, () => false);
    if (await filed()) break;
    if (!seen) {
      await page.reload();
      continue;
    }
    await chip.dragTo(target);
    await waitFor(filed, { timeout: 8000, what }).catch(() => {});
    toasts.push(...(await page.locator('.toast').allTextContents()));
  }
  return toasts;
}

export async function writeFiles(root, files) {
  for (const [rel, body] of Object.entries(files)) {
    const path = join(root, rel);
    await mkdir(dirname(path), { recursive: true });
    if (body !== null) await writeFile(path, body);
  }
}

export async function makeHome(files, port) {
  const home = await mkdtemp(join(tmpdir(), 'ostrel-dash-'));
  const box = join(home, 'Dropbox');
  await writeFiles(box, files);
  await mkdir(join(box, '.in'), { recursive: true });
  await mkdir(join(home, 'Desktop'), { recursive: true });
  await writeFile(
    join(home, '.varnholt-config.json'),
    JSON.stringify({
      watch_dirs: [box],
      output_file: join(box, 'Apps', 'Ostrel', 'projects.json'),
      websocket_port: port,
      folder_connectors: [
        { id: 'desktop', label: 'Desktop', path: join(home, 'Desktop'), enabled: true, recursive: false, include_patterns: [], exclude_patterns: ['.*'] },
      ],
    }),
  );
  return { home, box, cleanup: () => rm(home, { recursive: true, force: true }) };
}

async function httpReady(port) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/`);
    return res.ok;
  } catch {
    return false;
  }
}

export async function startWatcher(home, port, extraEnv = {}) {
  const child = spawn(watcherPath, [], {
    env: { ...process.env, HOME: home, OSTREL_DASHBOARD_DIR: builtDir, ...extraEnv },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((r) => child.once('exit', r));
  let gone = false;
  exited.then(() => (gone = true));
  await waitFor(async () => {
    if (gone) throw new Error(`watcher exited:\n${log}`);
    return log.includes('Initial scan complete') && httpReady(port);
  }, { timeout: 30000, what: 'the watcher to serve its first scan' });
  return {
    log: () => log,
    async stop() {
      if (!gone) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// A page with preferences preset in local storage (values JSON-encoded).
export async function openPage(browser, url, prefs = {}, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, ...options });
  await context.addInitScript((p) => {
    if (sessionStorage.getItem('prefs-set')) return;
    sessionStorage.setItem('prefs-set', '1');
    for (const [k, v] of Object.entries(p)) localStorage.setItem(k, JSON.stringify(v));
  }, { autoLaunchWorkspace: false, ...prefs });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  return { page, context, errors };
}

// Text of each visible row's cell for the column, keyed by repository name.
export async function columnByRepo(page, column) {
  return page.$$eval(
    'tr.row',
    (rows, col) =>
      Object.fromEntries(
        rows.map((r) => [
          r.querySelector('td[data-col="repo_name"] .repo-name')?.textContent?.trim(),
          r.querySelector(`td[data-col="${col}"]`)?.textContent?.trim(),
        ]),
      ),
    column,
  );
}

export const rowNames = (page) =>
  page.$$eval('tr.row td[data-col="repo_name"] .repo-name', (els) => els.map((e) => e.textContent.trim()));

// The fake Notion, Google sign-in and Gmail services of tests/fakes, on a free port. `stop()` ends
// it.
export async function startFakeWebServices() {
  const port = await freePort();
  const child = spawn('python3', [join(repoRoot, 'tests', 'fakes', 'web_services.py'), '--port', String(port)], {
    stdio: 'ignore',
  });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(() => fetch(`${url}/_requests`).then((r) => r.ok), { what: 'the fake web services' });
  return { url, stop: () => child.kill() };
}
