// The list of projects Ostrel follows: removing one (with undo), restoring it, tagging it.
import type { Repo } from '../api/records';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

// Files stay on disk; the toast offers to bring the project back.
export function removeProject(app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>, repo: Repo): void {
  app.pending.expect('remove_project_result', {
    onSuccess: () =>
      app.toasts.show({
        title: 'Removed from Ostrel',
        message: `${repo.repo_name} is off the list. Files stay on disk.`,
        duration: 8000,
        action: { label: 'Undo', run: () => restoreProject(app, repo.path) },
      }),
  });
  app.ws.send({ type: 'remove_project', path: repo.path });
}

export function restoreProject(app: Pick<AppParts, 'ws'>, path: string): void {
  app.ws.send({ type: 'restore_project', path });
}

// The tags replace the folder's Finder tags; an empty list removes them all.
export function setProjectTags(app: Pick<AppParts, 'ws'>, projectPath: string, tags: string[]): void {
  app.ws.send({ type: 'set_project_tags', project_path: projectPath, tags });
}

export const handlers: HandlerTable = {
  remove_project_result(msg, app) {
    app.settings.takeIgnored(msg);
    if (msg.success !== true) app.toasts.show({ title: 'Could not remove project', message: text(msg.error) || undefined });
    app.pending.settle(msg);
  },

  restore_project_result(msg, app) {
    app.settings.takeIgnored(msg);
    if (msg.success === true) app.toasts.show({ title: 'Project restored', message: `${text(msg.name)} is back in the list` });
    else app.toasts.show({ title: 'Could not restore project', message: text(msg.error) || undefined });
  },
};
