// Opening things on the machine: a path in the file manager or its default program, a folder or
// workspace in the code editor.
import type { Repo } from '../api/records';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

type Sender = Pick<AppParts, 'ws'>;

export function openPath(app: Sender, path: string): void {
  app.ws.send({ type: 'open_path', path });
}

export function openInCursor(app: Sender, path: string): void {
  app.ws.send({ type: 'open_in_cursor', path });
}

// The folder's workspace file when it has one, else the folder itself.
export function openWorkspace(app: Sender, folder: string, workspaceFile?: string | null): void {
  openInCursor(app, workspaceFile ? `${folder}/${workspaceFile}` : folder);
}

// The action bar's launch button: every repository of one line.
export function launchProjects(app: Pick<AppParts, 'ws' | 'toasts'>, repos: Repo[]): void {
  for (const r of repos) openWorkspace(app, r.path, r.workspace_file);
  const names = repos.map((r) => r.repo_name);
  const listed = names.slice(0, 8).join(', ') + (names.length > 8 ? '…' : '');
  const title = names.length === 1 ? `Opening ${names[0]} in Cursor` : `Opening ${names.length} projects in Cursor`;
  app.toasts.show({ title, message: listed, duration: 3000 });
}

// The toolbar's "Launch workspaces": every workspace with pending tasks.
export function launchWorkspaces(app: Pick<AppParts, 'ws' | 'toasts'>, repos: Repo[]): void {
  for (const r of repos) openWorkspace(app, r.path, r.workspace_file);
  app.toasts.show({ title: 'Launching workspaces', message: `Opening ${repos.length} workspace(s)` });
}

export const handlers: HandlerTable = {
  open_in_cursor_result(msg, app) {
    if (msg.success !== true) app.toasts.show({ title: 'Failed to open', message: text(msg.error) || 'Path not found', priority: 'high' });
  },
  open_path_result(msg, app) {
    if (msg.success !== true) {
      app.toasts.show({ title: 'Failed to open', message: text(msg.error) || 'Path not found', priority: 'high' });
    } else if (msg.warning) {
      app.toasts.show({ title: 'Opened without Cursor', message: text(msg.warning), duration: 4000 });
    }
  },
};
