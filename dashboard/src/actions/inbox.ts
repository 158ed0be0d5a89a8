// The primary inbox: moving an item into a project, pausing the router's inbox routing.
import { openWorkspace } from './opening';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

// An inbox item dropped on a project's row: it leaves the lists and the project counts one more
// unrefined task at once; a refused move puts the counters back and the next snapshot the item.
export function moveInboxItem(app: Pick<AppParts, 'ws' | 'data' | 'pending'>, itemPath: string, projectPath: string): void {
  app.data.removeInboxItem(itemPath);
  app.data.removeDesktopItem(itemPath);
  app.pending.expect('move_inbox_item_result', {
    path: projectPath,
    deltas: { unrefined_task_count: 1, pending_task_count: 1 },
  });
  app.ws.send({ type: 'move_inbox_item', item_path: itemPath, target_project_path: projectPath });
}

export const handlers: HandlerTable = {
  pause_state_inbox_routing(msg, app) {
    const paused = msg.paused === true;
    app.data.setInboxRoutingPaused(paused);
    app.activity.log('update', paused ? 'Inbox routing paused' : 'Inbox routing resumed');
  },

  move_inbox_item_result(msg, app) {
    if (msg.success === true) {
      const target = text(msg.target_path);
      const ws = text(msg.workspace_file);
      app.toasts.show({
        title: 'Item moved',
        message: text(msg.message) || undefined,
        action: target && ws ? { label: 'Open workspace', run: () => openWorkspace(app, target, ws) } : undefined,
      });
      app.activity.log('move', text(msg.message) || 'Item moved');
    } else {
      app.toasts.show({ title: 'Move failed', message: text(msg.message) || undefined });
      app.activity.log('error', `Move failed: ${text(msg.message)}`);
    }
    app.pending.settle(msg);
  },
};
