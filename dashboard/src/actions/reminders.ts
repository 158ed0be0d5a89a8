// Reminders: dropping one on a project, moving them all into the inbox, the two pause switches and
// the connector's settings.
import type { ReplyOf, RequestOf } from '../api/messages';
import type { AppParts, HandlerTable, Listening } from './app_parts';
import { text } from './app_parts';

// A reminder dropped on a project's row becomes a task there. Its chip goes at once and comes back
// if the move fails.
export function moveReminderItem(app: Pick<AppParts, 'ws' | 'data' | 'pending' | 'toasts' | 'activity'>, title: string, projectPath: string): void {
  const { lists, meta } = app.data;
  const item = lists.reminders.find((r) => r.title === title);
  if (item) {
    lists.reminders = lists.reminders.filter((r) => r !== item);
    meta.reminderCount = Math.max(0, meta.reminderCount - 1);
  }
  app.pending.expect('move_reminder_item_result', {
    onSuccess: (reply) => {
      app.toasts.show({ title: 'Reminder moved', message: text(reply.message) || undefined });
      app.activity.log('move', text(reply.message) || 'Reminder moved');
    },
    onFailure: (reply) => {
      if (item && !app.data.lists.reminders.some((r) => r.title === item.title)) {
        app.data.lists.reminders = [...app.data.lists.reminders, item];
        app.data.meta.reminderCount += 1;
      }
      app.toasts.show({ title: 'Move failed', message: text(reply.message) || undefined, priority: 'high' });
      app.activity.log('error', `Reminder move failed: ${text(reply.message)}`);
    },
  });
  app.ws.send({ type: 'move_reminder_item', reminder_title: title, target_project_path: projectPath });
}

export function requestSettings(app: Pick<AppParts, 'ws'>): void {
  app.ws.send({ type: 'get_settings' });
}

export function moveRemindersToInbox(app: Pick<AppParts, 'ws'>): void {
  app.ws.send({ type: 'move_reminders_to_inbox' });
}

// The switch shows the state of the last push; the watcher's reply sets it, so a marker it could
// not change shows as it really is.
export function setRemindersPaused(app: Pick<AppParts, 'ws'>, paused: boolean): void {
  app.ws.send({ type: 'set_pause_reminders', paused });
}

export function setInboxRoutingPaused(app: Pick<AppParts, 'ws'>, paused: boolean): void {
  app.ws.send({ type: 'set_pause_inbox_routing', paused });
}

export type RemindersConfig = Omit<RequestOf<'save_reminders_config'>, 'type'>;

// With no fields, the reply reports what is stored.
export function saveRemindersConfig(app: Pick<AppParts, 'ws'>, fields: RemindersConfig = {}): void {
  app.ws.send({ type: 'save_reminders_config', ...fields });
}

// For the reminders page, which shows "Saved" for a moment after each reply.
export function onRemindersConfigSaved(app: Listening, fn: (msg: ReplyOf<'reminders_config_saved'>) => void): () => void {
  return app.ws.on('reminders_config_saved', fn);
}

export const handlers: HandlerTable = {
  pause_state_reminders(msg, app) {
    const paused = msg.paused === true;
    app.data.setRemindersPaused(paused, typeof msg.reminder_count === 'number' ? msg.reminder_count : undefined);
    app.activity.log('update', paused ? 'Reminders importing paused' : 'Reminders importing resumed');
  },

  move_reminders_result(msg, app) {
    if (msg.success === true) {
      const moved = typeof msg.moved === 'number' ? msg.moved : 0;
      const message = moved === -1 ? 'Triggered via menu bar app' : `Moved ${moved} reminder(s)`;
      app.toasts.show({ title: 'Reminders moved', message });
      app.activity.log('move', `Reminders moved: ${message}`);
    } else {
      app.toasts.show({ title: 'Move failed', message: text(msg.message) || undefined, priority: 'high' });
      app.activity.log('error', `Reminders move failed: ${text(msg.message)}`);
    }
  },

  move_reminder_item_result: (msg, app) => app.pending.settle(msg),

  reminders_config_saved(msg, app) {
    const stored = msg.settings && typeof msg.settings === 'object' ? msg.settings : {};
    const connector = msg.config && typeof msg.config === 'object' ? msg.config : {};
    app.settings.state.settings = { ...app.settings.state.settings, ...stored, reminders_connector: connector };
    if (msg.success !== true) {
      app.toasts.show({ title: 'Could not save reminders settings', message: text(msg.error) || undefined, priority: 'high' });
    }
  },
};
