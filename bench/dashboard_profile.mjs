#!/usr/bin/env node
// Where the time between navigation and the first screen of rows goes: loads the dashboard once
// against the fake watcher with Chromium's tracing on, and prints the renderer main thread's work
// in that span, in order (one line per task that took a while) and summed by kind, plus the
// heaviest JavaScript functions of its longest task from a sampling profile of the same load.
// "running" is the thread's own time, which varies less than the wall clock on a busy machine.
// A build without minifying names the functions: npx vite build --minify false --outDir DIR, then
// OSTREL_DASHBOARD_DIR=DIR. TOP=n lists n functions with what they call (default 40).
// Usage: node bench/dashboard_profile.mjs [rows=1000] [path=/] [min-task-ms=4]
import { builtDashboard as built, launchChromium, startFakeWatcher, syntheticProjects, watchFirstScreen } from './dashboard_fake_watcher.mjs';

const count = Number(process.argv[2] ?? 1000);
const path = process.argv[3] ?? '/';
const minTask = Number(process.argv[4] ?? 4);

const projects = syntheticProjects(count);
const server = await startFakeWatcher({ root: built, snapshot: () => ({ projects, inbox: [], desktop: [], reminders: [] }) });
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(() => localStorage.setItem('autoLaunchWorkspace', 'false'));
  await context.addInitScript(watchFirstScreen, count);
  const page = await context.newPage();
  // One load first, so the stand-in has encoded its snapshot before the measured load.
  await page.goto(`http://127.0.0.1:${server.port}${path}`);
  await page.waitForFunction(() => window.__firstScreen !== undefined, null, { timeout: 120000 });
  await page.goto('about:blank');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading', 'toplevel'] });
  await page.goto(`http://127.0.0.1:${server.port}${path}`);
  await page.waitForFunction(() => window.__firstScreen !== undefined, null, { timeout: 120000 });
  const first = await page.evaluate(() => window.__firstScreen);
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const { profile } = await cdp.send('Profiler.stop');
  report(trace.traceEvents, first, profile);
} finally {
  await browser.close();
  server.close();
}

function report(events, first, profile) {
  // The renderer's main thread is the one that parsed the page.
  const main = events.find((e) => e.name === 'ParseHTML' && /^http:/.test(e.args?.beginData?.url ?? ''));
  const nav = events.find((e) => e.name === 'navigationStart' && e.pid === main.pid && /^http:/.test(e.args?.data?.documentLoaderURL ?? ''));
  const t0 = nav.ts;
  const end = t0 + first * 1000;
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.ts >= t0 - 1000 && e.ts <= end);
  const ms = (us) => (us / 1000).toFixed(1);
  const tasks = onMain.filter((e) => e.name === 'ThreadControllerImpl::RunTask');
  console.log(`first screen at ${first.toFixed(0)} ms after navigation start (${count} rows, ${path})`);
  console.log('\nmain-thread tasks of at least ' + minTask + ' ms: start → length, what ran inside');
  let busy = 0;
  for (const t of tasks) {
    busy += t.dur ?? 0;
    if ((t.dur ?? 0) < minTask * 1000) continue;
    const inner = onMain.filter((e) => e !== t && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= t.ts + t.dur && e.name !== 'RunTask' && (e.dur ?? 0) >= 1000);
    console.log(`  ${ms(t.ts - t0).padStart(7)} → ${ms(t.dur).padStart(6)} ms (running ${ms(t.tdur ?? 0)})`);
    tree(inner, t, 2);
  }
  const cpu = tasks.reduce((sum, t) => sum + (t.tdur ?? 0), 0);
  console.log(`main thread busy ${ms(busy)} ms (running ${ms(cpu)} ms) of ${first.toFixed(0)} ms`);
  const marks = events.filter((e) => e.pid === main.pid && ['ResourceSendRequest', 'ResourceFinish', 'WebSocketCreate', 'WebSocketSendHandshakeRequest', 'WebSocketReceiveHandshakeResponse', 'domContentLoadedEventEnd', 'firstPaint', 'firstContentfulPaint', 'MarkDOMContent', 'MarkLoad'].includes(e.name));
  console.log('\nmoments');
  for (const e of marks) {
    const url = e.args?.data?.url ?? '';
    console.log(`  ${ms(e.ts - t0).padStart(7)}  ${e.name} ${url.replace(/^https?:\/\/[^/]+/, '')}`);
  }
  console.log('\nmain-thread time by kind (self time, ms)');
  for (const [n, d] of selfTimes(onMain).slice(0, 16)) console.log(`  ${ms(d).padStart(7)}  ${n}`);
  // The JavaScript profile covers the longest task only: the one that drew the rows, as a rule.
  const longest = tasks.reduce((a, b) => ((b.dur ?? 0) > (a?.dur ?? 0) ? b : a), null);
  console.log(`\nJavaScript of the longest task (${ms(longest.ts - t0)} → ${ms(longest.dur)} ms, running ${ms(longest.tdur ?? 0)} ms)`);
  const [self, total] = jsTimes(profile, longest.ts, longest.ts + longest.dur);
  console.log('\nheaviest JavaScript functions (self time, ms)');
  for (const [n, d] of self.slice(0, 25)) console.log(`  ${d.toFixed(1).padStart(7)}  ${n}`);
  console.log('\nheaviest JavaScript functions (with what they call, ms)');
  for (const [n, d] of total.slice(0, Number(process.env.TOP ?? 40))) console.log(`  ${d.toFixed(1).padStart(7)}  ${n}`);
}

// The slices inside one task, nested, with what each ran (script, function, timer).
function tree(inner, parent, depth) {
  if (depth > 7) return;
  const kids = inner.filter((e) => e.ts >= parent.ts && e.ts + e.dur <= parent.ts + parent.dur && e !== parent);
  const direct = kids.filter((k) => !kids.some((o) => o !== k && o.ts <= k.ts && o.ts + o.dur >= k.ts + k.dur && o.dur > k.dur));
  for (const k of direct) {
    if (k.dur < 2000) continue;
    const d = k.args?.data ?? k.args?.beginData ?? {};
    const what = d.url ? d.url.replace(/^https?:\/\/[^/]+/, '') + (d.lineNumber ? ':' + d.lineNumber : '') : d.functionName ?? d.type ?? '';
    console.log(`  ${' '.repeat(depth * 2)}${k.name} ${(k.dur / 1000).toFixed(1)} ${what}`);
    tree(kids, k, depth + 1);
  }
}

// Self time by event name over the nested slices of one thread.
function selfTimes(slices) {
  const sorted = [...slices].sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const by = new Map();
  const stack = [];
  for (const e of sorted) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
    const parent = stack[stack.length - 1];
    if (parent) by.set(parent.name, (by.get(parent.name) ?? 0) - e.dur);
    by.set(e.name, (by.get(e.name) ?? 0) + e.dur);
    stack.push(e);
  }
  return [...by].sort((a, b) => b[1] - a[1]);
}

function jsTimes(profile, from, to) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const label = (n) => {
    const f = n.callFrame;
    return `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
  };
  const self = new Map();
  const total = new Map();
  const deltas = profile.timeDeltas;
  let at = profile.startTime;
  profile.samples.forEach((id, i) => {
    at += deltas[i];
    if (at < from || at > to) return;
    const ms = (deltas[i + 1] ?? 0) / 1000;
    const name = label(byId.get(id));
    self.set(name, (self.get(name) ?? 0) + ms);
    const seen = new Set();
    for (let node = id; node !== undefined; node = parent.get(node)) {
      const n = label(byId.get(node));
      if (seen.has(n)) continue;
      seen.add(n);
      total.set(n, (total.get(n) ?? 0) + ms);
    }
  });
  const sorted = (m) => [...m].filter(([n]) => !n.startsWith('(')).sort((a, b) => b[1] - a[1]);
  return [sorted(self), sorted(total)];
}
