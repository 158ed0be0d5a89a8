#!/usr/bin/env node
// Measures the dashboard: time from navigation to a rendered table of N repositories in headless
// Chromium (median of several loads), and the size of the built JavaScript and CSS.
// Usage: node bench/dashboard_render.mjs [repositories=1000] [runs=7]
import { readdir, readFile } from 'node:fs/promises';
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { startFakeWatcher, syntheticProjects } from './dashboard_fake_watcher.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dashboard = join(here, '..', 'dashboard');
const built = join(dashboard, '.output', 'public');
const { chromium } = createRequire(join(dashboard, 'package.json'))('playwright-core');

const count = Number(process.argv[2] ?? 1000);
const runs = Number(process.argv[3] ?? 7);

async function sizes() {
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

const projects = syntheticProjects(count);
const server = await startFakeWatcher({ root: built, snapshot: () => ({ projects, inbox: [], desktop: [], reminders: [] }) });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const times = [];
try {
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    await context.addInitScript(() => localStorage.setItem('autoLaunchWorkspace', 'false'));
    const page = await context.newPage();
    const start = Date.now();
    await page.goto(`http://127.0.0.1:${server.port}/`);
    await page.waitForFunction((n) => document.querySelectorAll('tbody tr.row').length >= n, count, { timeout: 60000, polling: 'raf' });
    times.push(Date.now() - start);
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}
times.sort((a, b) => a - b);
const s = await sizes();
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log(`navigation to ${count} rendered rows: median ${times[Math.floor(times.length / 2)]} ms (min ${times[0]}, max ${times[times.length - 1]}, ${runs} runs)`);
console.log(`JavaScript: ${kb(s.js[0])} raw, ${kb(s.js[1])} gzip`);
console.log(`CSS:        ${kb(s.css[0])} raw, ${kb(s.css[1])} gzip`);
