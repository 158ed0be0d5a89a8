// Reminders: dropping one on a project, moving them all into the inbox, pausing their import.
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

// A reminder dropped on a project's row becomes a task there.
export function moveReminderItem(app: Pick<AppParts, 'ws'>, title: string, projectPath: string): void {
  app.ws.send({ type: 'move_reminder_item', reminder_title: title, target_project_path: projectPath });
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
};
