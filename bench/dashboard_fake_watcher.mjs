// A stand-in for the watcher that serves the dashboard build and answers every WebSocket
// connection with one "initial" snapshot. Used to measure the page, not to test the watcher.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const dashboard = join(dirname(fileURLToPath(import.meta.url)), '..', 'dashboard');
// The dashboard build the measuring scripts serve.
export const builtDashboard = process.env.OSTREL_DASHBOARD_DIR ?? join(dashboard, '.output', 'public');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

function frame(text) {
  const payload = Buffer.from(text, 'utf8');
  let header;
  if (payload.length < 126) header = Buffer.from([0x81, payload.length]);
  else if (payload.length < 65536) {
    header = Buffer.alloc(4);
    header[0] = 0x81;
    header[1] = 126;
    header.writeUInt16BE(payload.length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x81;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  return Buffer.concat([header, payload]);
}

// The baseline: the same rows drawn with bare DOM calls, every row at once, no framework.
const PLAIN_PAGE = `<!doctype html><meta charset="utf-8"><title>plain</title>
<style>body{font:13px system-ui;margin:16px}table{width:100%;border-collapse:collapse}td,th{padding:6px 10px;border-bottom:1px solid #ddd;text-align:left}</style>
<table><thead><tr><th>Project name</th><th>Tags</th><th>Unrefined</th><th>Auto</th><th>Refined</th><th>Built</th><th>Feedback</th><th>Tests</th><th>Published</th><th>Git</th><th>Kelpify</th><th>Modified</th></tr></thead><tbody></tbody></table>
<script>
const ws = new WebSocket('ws://' + location.host + '/');
ws.onmessage = (m) => {
  const snap = JSON.parse(m.data);
  const body = document.querySelector('tbody');
  const counts = ['unrefined_task_count', 'auto_refined_task_count', 'refined_task_count', 'built_task_count', 'usability_issue_count', 'test_count'];
  for (const p of snap.projects) for (const r of p.repos) {
    const tr = document.createElement('tr');
    tr.className = 'row';
    const cell = (text) => { const td = document.createElement('td'); td.textContent = text; tr.appendChild(td); return td; };
    const name = cell('');
    const b = document.createElement('button'); b.textContent = r.repo_name; name.appendChild(b);
    const tags = cell('');
    for (const t of [...r.finder_tags, ...r.tech_stack]) { const s = document.createElement('span'); s.textContent = t; tags.appendChild(s); }
    for (const c of counts) cell(String(r[c] ?? 0));
    cell(r.homepage_url ? 'Published' : 'Unpublished');
    cell(r.git_repo ? 'Clean' : 'No git');
    cell(r.adherence_required_met + '/' + r.adherence_required_total + ' must');
    cell(new Date(r.last_modified).toLocaleDateString());
    body.appendChild(tr);
  }
};
</script>`;

export function startFakeWatcher({ root, snapshot }) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/__bench_plain') {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] });
      res.end(PLAIN_PAGE);
      return;
    }
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path);
    if (!extname(path)) file = join(root, 'index.html');
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end('not found');
    }
  });
  let initial = null;
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'];
    const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    // Encoded once: the page is measured, not this stand-in's serialising.
    initial ??= frame(JSON.stringify({ type: 'initial', timestamp: new Date().toISOString(), ...snapshot() }));
    socket.write(initial);
    socket.on('data', () => {}); // requests are read and dropped
    socket.on('error', () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, close: () => server.close() }));
  });
}

// A registry of `n` repositories in groups of up to three, with counts in every state.
export function syntheticProjects(n) {
  const projects = [];
  for (let i = 0; i < n; i += 3) {
    const name = `project-${String(i / 3).padStart(4, '0')}`;
    const repos = [];
    for (let j = i; j < Math.min(n, i + 3); j++) {
      repos.push({
        path: `/home/me/Dropbox/${name}/repo-${j}`,
        raison_detre: `Synthetic repository number ${j}`,
        tech_stack: j % 2 ? ['TypeScript', 'Vue'] : ['Python'],
        finder_tags: j % 5 === 0 ? ['Red'] : [],
        last_modified: new Date(Date.now() - j * 3600_000).toISOString(),
        has_in_dir: true,
        has_claude_md: true,
        workspace_file: j % 4 ? `repo-${j}.code-workspace` : null,
        git_repo: true,
        pending_task_count: (j % 7) + (j % 3),
        unrefined_task_count: j % 7,
        auto_refined_task_count: j % 3,
        refined_task_count: j % 2,
        built_task_count: j % 4,
        closed_task_count: j % 9,
        usability_issue_count: j % 2,
        test_count: j % 11,
        homepage_url: j % 6 === 0 ? `https://example.com/${j}` : '',
        adherence_score: 3,
        adherence_total: 5,
        adherence_required_met: 2,
        adherence_required_total: 3,
        adherence_missing: [{ id: 'tests', label: 'Tests', tier: 'must' }],
        status: 'active',
        notes: '',
        repo_name: `repo-${j}`,
      });
    }
    projects.push({ project_id: name, project_name: name, project_path: `/home/me/Dropbox/${name}`, total_pending_tasks: 0, repo_count: repos.length, repos, questions: [] });
  }
  return projects;
}

// Installed in the page before it loads: notes in window.__firstScreen when the first screen of
// rows is drawn (the rows reach the bottom of the window, or all `n` are there; a page that draws
// all rows at once meets both at the same moment). Checked at every change and frame.
export function watchFirstScreen(n) {
  const check = () => {
    if (window.__firstScreen !== undefined) return;
    const rows = document.querySelectorAll('tbody tr.row');
    const last = rows[rows.length - 1];
    if (rows.length >= n || (last && last.getBoundingClientRect().bottom >= window.innerHeight)) window.__firstScreen = performance.now();
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true });
  const frame = () => {
    check();
    if (window.__firstScreen === undefined) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Headless Chromium as both measuring scripts run it, through the dashboard's playwright-core.
export function launchChromium() {
  const { chromium } = createRequire(join(dashboard, 'package.json'))('playwright-core');
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}
