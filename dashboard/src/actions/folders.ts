// Folder connectors (the Desktop and other watched folders) and the filter rules run on them.
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

// `userTriggered` asks the watcher to report an empty result too.
export function applyDesktopFilters(app: Pick<AppParts, 'ws'>, userTriggered: boolean): void {
  app.ws.send({ type: 'apply_desktop_filters', one_shot: userTriggered });
}

// The Desktop's "Auto-import" switch. Turning it on runs one pass; turning it off sends nothing,
// since any pass would move files.
export function setDesktopAutoImport(app: Pick<AppParts, 'ws' | 'prefs'>, on: boolean): void {
  app.prefs.applyFiltersToDesktop = on;
  if (on) applyDesktopFilters(app, true);
}

export const handlers: HandlerTable = {
  apply_desktop_filters_result(msg, app) {
    const moved = typeof msg.items_moved === 'number' ? msg.items_moved : 0;
    if (msg.success === true) {
      if (moved > 0) app.toasts.show({ title: 'Filters applied', message: `Moved ${moved} item(s) to project inboxes` });
      else if (msg.user_triggered) app.toasts.show({ title: 'No matches', message: 'No Desktop items matched filter rules' });
    } else {
      app.toasts.show({ title: 'Filter failed', message: text(msg.message) || undefined });
    }
  },

  folder_connectors_saved: (msg, app) => app.settings.takeFolderConnectors(msg.connectors),
};
