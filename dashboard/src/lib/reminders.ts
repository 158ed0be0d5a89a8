// The reminders and the two pause switches: one request per user action, and the replies that
// only these actions care about.
import type { ActivityLog } from './activity_log';
import type { DataStore } from './data_store';
import type { SettingsStore } from './settings_store';
import type { ToastInput } from './toasts';
import type { Item, Message } from './types';
import type { WsClient } from './ws_client';

export interface ReminderDeps {
  ws: Pick<WsClient, 'on' | 'send'>;
  data: DataStore;
  settings: SettingsStore;
  toast: (t: ToastInput) => void;
  log: ActivityLog['log'];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// Repeating reminders stay out of sight unless the recurring rule is on.
export function visibleReminders(reminders: Item[], importRules: unknown): Item[] {
  const rules = importRules && typeof importRules === 'object' ? (importRules as Record<string, unknown>) : {};
  if (rules.recurring === true) return reminders;
  return reminders.filter((r) => r.is_recurring !== true);
}

// The refresh interval as typed: empty reads as 0; a finite number is rounded and held to 5..300;
// anything else is 30.
export function clampInterval(text: string): number {
  const n = text.trim() === '' ? 0 : Number(text);
  if (!Number.isFinite(n)) return 30;
  return Math.min(300, Math.max(5, Math.round(n)));
}

export function reminderTooltip(title: string): string {
  return `${title}\nDrag to a project to move`;
}

// Dropped reminders not yet answered, oldest first (replies come in order), to be put back if
// the move fails.
const pendingMoves: (Item | null)[] = [];

export function moveReminder(d: Pick<ReminderDeps, 'ws' | 'data'>, title: string, projectPath: string) {
  const { lists, meta } = d.data;
  const i = lists.reminders.findIndex((r) => r.title === title);
  pendingMoves.push(i >= 0 ? lists.reminders[i] : null);
  if (i >= 0) {
    lists.reminders = lists.reminders.filter((_, k) => k !== i);
    meta.reminderCount = Math.max(0, meta.reminderCount - 1);
  }
  d.ws.send({ type: 'move_reminder_item', reminder_title: title, target_project_path: projectPath });
}

export function setRemindersPaused(d: Pick<ReminderDeps, 'ws'>, paused: boolean) {
  d.ws.send({ type: 'set_pause_reminders', paused });
}

export function setInboxRoutingPaused(d: Pick<ReminderDeps, 'ws'>, paused: boolean) {
  d.ws.send({ type: 'set_pause_inbox_routing', paused });
}

export function moveRemindersToInbox(d: Pick<ReminderDeps, 'ws'>) {
  d.ws.send({ type: 'move_reminders_to_inbox' });
}

// Fields left out keep their stored values; with none, the reply reports what is stored.
export interface RemindersConfig {
  project_matching_only?: boolean;
  reminders_folder?: string;
  refresh_interval?: number;
  import_rules?: Record<string, boolean>;
}
export function saveRemindersConfig(d: Pick<ReminderDeps, 'ws'>, fields: RemindersConfig = {}) {
  d.ws.send({ type: 'save_reminders_config', ...fields });
}

export function registerReminderHandlers(d: ReminderDeps): Array<() => void> {
  const offs: Array<() => void> = [];
  const on = (type: string, fn: (m: Message) => void) => offs.push(d.ws.on(type, fn));

  on('move_reminder_item_result', (msg) => {
    const item = pendingMoves.shift();
    if (msg.success === true) {
      d.toast({ title: 'Reminder moved', message: text(msg.message) || undefined });
      d.log('move', text(msg.message) || 'Reminder moved');
      return;
    }
    if (item && !d.data.lists.reminders.some((r) => r.title === item.title)) {
      d.data.lists.reminders = [...d.data.lists.reminders, item];
      d.data.meta.reminderCount += 1;
    }
    d.toast({ title: 'Move failed', message: text(msg.message) || undefined, priority: 'high' });
    d.log('error', `Reminder move failed: ${text(msg.message)}`);
  });

  on('reminders_config_saved', (msg) => {
    const stored = msg.settings && typeof msg.settings === 'object' ? (msg.settings as Record<string, unknown>) : {};
    const connector = msg.config && typeof msg.config === 'object' ? msg.config : {};
    d.settings.state.settings = { ...d.settings.state.settings, ...stored, reminders_connector: connector };
    if (msg.success !== true) {
      d.toast({ title: 'Could not save reminders settings', message: text(msg.error) || undefined, priority: 'high' });
    }
  });

  return offs;
}
