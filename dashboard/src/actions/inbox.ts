// The primary inbox and the folder connectors' items: moving one into a project, excluding one,
// closing one, and asking the router to route now.
import type { InboxEntry } from '../api/records';
import { exclusionPattern, itemLabel } from '../view/items';
import { openWorkspace } from './opening';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';
import { deleteTask } from './tasks';

// An inbox item dropped on a project's row: it leaves the lists and the project counts one more
// unrefined task at once; a refused move puts the counters back and the next snapshot the item.
export function moveInboxItem(app: Pick<AppParts, 'ws' | 'data' | 'pending'>, itemPath: string, projectPath: string): void {
  const putBack = [app.data.removeInboxItem(itemPath), app.data.removeDesktopItem(itemPath)];
  app.pending.expect('move_inbox_item_result', {
    path: projectPath,
    deltas: { unrefined_task_count: 1, pending_task_count: 1 },
    // The chip comes back with the failure toast, not only with the next snapshot.
    onFailure: () => putBack.forEach((undo) => undo()),
  });
  app.ws.send({ type: 'move_inbox_item', item_path: itemPath, target_project_path: projectPath });
}

// "Route now": one pass of the router although routing is paused.
export function routeInboxNow(app: Pick<AppParts, 'ws' | 'pending' | 'toasts' | 'activity'>): void {
  app.pending.expect('route_inbox_items_result', {
    onSuccess: (reply) => {
      app.toasts.show({ title: 'Routing inbox', message: text(reply.message) || undefined });
      app.activity.log('move', 'Inbox routing requested');
    },
    onFailure: (reply) => {
      app.toasts.show({ title: 'Could not route now', message: text(reply.message) || undefined, priority: 'high' });
      app.activity.log('error', `Route now failed: ${text(reply.message)}`);
    },
  });
  app.ws.send({ type: 'route_inbox_items' });
}

// "Exclude": the watcher adds a pattern matching exactly this name to the kept list; the item
// hides with the snapshot that follows.
export function excludeItem(app: Pick<AppParts, 'ws' | 'pending' | 'toasts' | 'settings'>, name: string): void {
  app.pending.expect('add_inbox_excluded_pattern_result', {
    onSuccess: (reply) => {
      app.settings.state.inboxExcludedPatterns = reply.patterns;
      app.toasts.show({ title: 'Excluded', message: `${itemLabel(name)} will not be moved to Ostrel's inbox` });
    },
    onFailure: (reply) => app.toasts.show({ title: 'Could not exclude', message: text(reply.error) || undefined, priority: 'high' }),
  });
  app.ws.send({ type: 'add_inbox_excluded_pattern', pattern: exclusionPattern(name) });
}

// "Delete" on an inbox or folder item: to a closed folder beside it, with undo.
export function deleteLooseItem(app: Pick<AppParts, 'ws' | 'pending' | 'toasts' | 'data'>, item: InboxEntry): void {
  deleteTask(app, { path: item.path, title: itemLabel(item.name) }, null, {}, {
    remove: () => {
      app.data.removeInboxItem(item.path);
      app.data.removeDesktopItem(item.path);
    },
  });
}

export const handlers: HandlerTable = {
  route_inbox_items_result: (msg, app) => app.pending.settle(msg),
  add_inbox_excluded_pattern_result: (msg, app) => app.pending.settle(msg),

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
