#!/usr/bin/env node
// Measures the dashboard in headless Chromium against a fake watcher: navigation to the first
// screen of rows at 1,000 and 10,000 repositories (against a hand-written page that draws the same
// rows with bare DOM calls), one sort at 2,000 rows, and the size of the built JavaScript and CSS.
// Prints the rows of the benchmark table.
// Usage: node bench/dashboard_render.mjs [runs=5] [sizes=1000,10000]
import { readdir, readFile } from 'node:fs/promises';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { builtDashboard as built, launchChromium, startFakeWatcher, syntheticProjects, watchFirstScreen } from './dashboard_fake_watcher.mjs';

const runs = Number(process.argv[2] ?? 5);
const sizes = (process.argv[3] ?? '1000,10000').split(',').map(Number);
const SORT_ROWS = 2000;
const SORT_CLICKS = Math.max(runs, 4);
const GOALS = { 1000: 300, 10000: 500 };

async function bundleSizes() {
  const assets = join(built, 'assets');
  const out = { js: [0, 0], css: [0, 0] };
  for (const f of await readdir(assets)) {
    const kind = f.endsWith('.js') ? 'js' : f.endsWith('.css') ? 'css' : null;
    if (!kind) continue;
    const body = await readFile(join(assets, f));
    out[kind][0] += body.length;
    out[kind][1] += gzipSync(body, { level: 9 }).length;
  }
  return out;
}

const firstScreen = () => window.__firstScreen !== undefined;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function withServer(count, fn) {
  const projects = syntheticProjects(count);
  const server = await startFakeWatcher({ root: built, snapshot: () => ({ projects, inbox: [], desktop: [], reminders: [] }) });
  try {
    return await fn(server);
  } finally {
    server.close();
  }
}

async function navigation(browser, port, path, count) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.addInitScript(() => localStorage.setItem('autoLaunchWorkspace', 'false'));
    await context.addInitScript(watchFirstScreen, count);
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}${path}`);
    await page.waitForFunction(firstScreen, null, { timeout: 120000 });
    times.push(await page.evaluate(() => window.__firstScreen));
    await context.close();
  }
  return median(times);
}

// One click on a heading until the next frame has been painted with the new order.
async function sorting(browser, port) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(() => localStorage.setItem('autoLaunchWorkspace', 'false'));
  await context.addInitScript(watchFirstScreen, SORT_ROWS);
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(firstScreen, null, { timeout: 120000 });
  const times = [];
  const headings = ['Unrefined', 'Project name', 'Modified', 'Git'];
  for (let i = 0; i < SORT_CLICKS; i++) {
    const label = headings[i % headings.length];
    const ms = await page.evaluate(async (label) => {
      const th = [...document.querySelectorAll('thead th')].find((h) => h.textContent.trim().startsWith(label));
      const before = document.querySelector('tbody tr.row')?.dataset.path + '|' + th.getAttribute('aria-sort');
      const t0 = performance.now();
      th.click();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const after = document.querySelector('tbody tr.row')?.dataset.path + '|' + th.getAttribute('aria-sort');
      if (after === before) throw new Error('the sort changed nothing');
      return performance.now() - t0;
    }, label);
    times.push(ms);
  }
  await context.close();
  return median(times);
}

const browser = await launchChromium();
const table = [];
try {
  for (const n of sizes) {
    const [now, base] = await withServer(n, async (s) => [await navigation(browser, s.port, '/', n), await navigation(browser, s.port, '/__bench_plain', n)]);
    table.push([`dashboard: navigation → first screen of rows, ${n.toLocaleString('en')} rows`, now, base, GOALS[n] ? `≤ ${GOALS[n]} ms` : '—']);
  }
  const sort = await withServer(SORT_ROWS, (s) => sorting(browser, s.port));
  table.push([`dashboard: one sort at ${SORT_ROWS.toLocaleString('en')} rows`, sort, null, '≤ 100 ms', SORT_CLICKS]);
} finally {
  await browser.close();
}
const ms = (v) => `${Math.round(v)} ms`;
console.log('| measure | now | baseline | ratio now | our goal |');
console.log('|---|---|---|---|---|');
for (const [what, now, base, goal, samples = runs] of table) {
  const baseText = base === null ? '—' : `hand-written page of all rows ${ms(base)}`;
  const ratio = base === null ? '—' : `${(now / base).toFixed(2)}×`;
  console.log(`| ${what} (median of ${samples}) | ${ms(now)} | ${baseText} | ${ratio} | ${goal} |`);
}
const s = await bundleSizes();
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log(`| dashboard: JavaScript | ${kb(s.js[0])} raw, ${kb(s.js[1])} gzip | — | — | — |`);
console.log(`| dashboard: CSS | ${kb(s.css[0])} raw, ${kb(s.css[1])} gzip | — | — | — |`);
