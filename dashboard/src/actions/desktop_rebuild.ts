// Rebuilding the desktop app from the dashboard: its status as the watcher pushes it.
import type { DesktopRebuildStatus } from '../api/records';
import type { AppParts, HandlerTable } from './app_parts';
import { mergeStatus, text } from './app_parts';

export function takeDesktopRebuildStatus(app: Pick<AppParts, 'ui'>, status: Partial<DesktopRebuildStatus> | undefined): void {
  if (status && typeof status === 'object') Object.assign(app.ui.desktopRebuildStatus, status);
}

export const handlers: HandlerTable = {
  desktop_rebuild_status(msg, app) {
    const before = app.ui.desktopRebuildStatus.state;
    mergeStatus(app.ui.desktopRebuildStatus, msg);
    const state = msg.state;
    if (state === before) return;
    if (state === 'running') app.activity.log('update', 'Cursor is rebuilding the desktop app');
    else if (state === 'failed') {
      app.toasts.show({ title: 'Desktop rebuild failed', message: text(msg.error) || undefined, duration: 8000, priority: 'high' });
      app.activity.log('error', `Desktop rebuild failed: ${text(msg.error)}`);
    } else if (state === 'completed') {
      app.toasts.show({ title: 'Desktop app rebuilt', message: 'The new build should open shortly' });
      app.activity.log('update', 'Desktop rebuild finished');
    } else if (state === 'cancelled') app.activity.log('update', 'Desktop rebuild cancelled');
  },

  rebuild_desktop_app_result(msg, app) {
    mergeStatus(app.ui.desktopRebuildStatus, msg);
    if (msg.success === true) app.toasts.show({ title: 'Rebuilding desktop app', message: 'Cursor is generating and building Ostrel' });
    else
      app.toasts.show({
        title: 'Could not start rebuild',
        message: text(msg.message) || text(msg.error) || 'Unknown error',
        priority: 'high',
      });
  },

  cancel_desktop_rebuild_result: (msg, app) => mergeStatus(app.ui.desktopRebuildStatus, msg),
};
