// Growing the project list: creating a project (also from a dropped item, which then moves into
// it), adding an existing folder, scanning a folder or the whole machine, and importing what a
// scan found. Each action takes `onSettled`, which ends the caller's waiting state with the reply
// or the time-out.
import type { ProjectCandidate } from '../api/records';
import type { ScanFound } from '../stores/ui_state';
import { addExistingToast, importOutcome, scanOutcome } from '../view/project_import';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';
import { moveInboxItem } from './inbox';
import { moveReminderItem } from './reminders';

type Parts = Pick<AppParts, 'ws' | 'pending' | 'toasts' | 'data' | 'activity' | 'ui'>;

// An inbox item or reminder dropped on "New project", moved into the project once it exists.
export type HeldItem = { kind: 'inbox'; path: string; name: string } | { kind: 'reminder'; title: string };

export interface CreateOptions {
  item?: HeldItem | null;
  failureTitle?: string; // the add-task dialog says "Project creation failed"
  announce?: boolean; // the "Project created" toast; the add-task dialog leaves it to "Task added"
  onCreated?: (path: string, name: string) => void;
  onSettled?: () => void;
}

export function createProject(app: Parts, name: string, options: CreateOptions = {}): boolean {
  const trimmed = name.trim();
  if (!trimmed) return false;
  const item = options.item ?? null;
  app.pending.expect('create_project_result', {
    onSuccess: (reply) => {
      const created = text(reply.name) || trimmed;
      const path = text(reply.path);
      if (item && path) {
        if (item.kind === 'inbox') moveInboxItem(app, item.path, path);
        else moveReminderItem(app, item.title, path);
      }
      if (options.announce !== false) {
        const message = item && path ? `${created} created and item moved` : `${created} is ready`;
        app.toasts.show({ title: 'Project created', message });
      }
      if (path) options.onCreated?.(path, created);
    },
    onFailure: (reply) =>
      app.toasts.show({ title: options.failureTitle ?? 'Error', message: text(reply.error) || 'Failed to create project', priority: 'high' }),
    onSettled: options.onSettled,
  });
  app.ws.send({ type: 'create_project', name: trimmed });
  return true;
}

// `onSettled` hears whether the folder is on the list now.
export function addExistingProject(app: Parts, path: string, onSettled?: (listed: boolean) => void): boolean {
  const trimmed = path.trim();
  if (!trimmed) return false;
  let listed = false;
  const report = (reply: Parameters<typeof addExistingToast>[0]) => {
    listed = reply.success === true;
    app.toasts.show(addExistingToast(reply));
  };
  app.pending.expect('add_existing_project_result', { onSuccess: report, onFailure: report, onSettled: () => onSettled?.(listed) });
  app.ws.send({ type: 'add_existing_project', path: trimmed });
  return true;
}

// A machine scan may walk for half a minute; each progress push starts the wait over.
const SCAN_WAIT_MS = 45000;

export type ScanTarget = { path: string } | { machine: true };

export function scanForProjects(app: Parts, target: ScanTarget, onFound: (found: ScanFound) => void, onSettled?: () => void): boolean {
  if ('path' in target && !target.path.trim()) return false;
  app.ui.scanFolders = null;
  const report = (reply: Parameters<typeof scanOutcome>[0]) => {
    const outcome = scanOutcome(reply);
    if ('toast' in outcome) app.toasts.show(outcome.toast);
    else onFound(outcome);
  };
  app.pending.expect('scan_for_projects_result', { onSuccess: report, onFailure: report, onSettled, waitMs: SCAN_WAIT_MS });
  app.ws.send('path' in target ? { type: 'scan_for_projects', path: target.path.trim() } : { type: 'scan_for_projects', machine: true });
  return true;
}

// `onClose` runs when something was added: the scan dialog closes.
export function importProjects(app: Parts, chosen: ProjectCandidate[], onClose: () => void, onSettled?: () => void): boolean {
  if (chosen.length === 0) return false;
  const report = (reply: Parameters<typeof importOutcome>[0]) => {
    const outcome = importOutcome(reply);
    app.toasts.show(outcome.toast);
    if (outcome.close) onClose();
  };
  app.pending.expect('import_projects_result', { onSuccess: report, onFailure: report, onSettled });
  app.ws.send({ type: 'import_projects', paths: chosen.map((c) => c.path) });
  return true;
}

export const handlers: HandlerTable = {
  create_project_result: (msg, app) => app.pending.settle(msg),
  add_existing_project_result(msg, app) {
    app.settings.takeIgnored(msg);
    app.pending.settle(msg);
  },
  scan_for_projects_progress(msg, app) {
    if (typeof msg.folders === 'number') app.ui.scanFolders = msg.folders;
    app.pending.extend('scan_for_projects_result');
  },
  scan_for_projects_result(msg, app) {
    app.ui.scanFolders = null;
    app.pending.settle(msg);
  },
  import_projects_result(msg, app) {
    app.settings.takeIgnored(msg);
    app.pending.settle(msg);
  },
};
