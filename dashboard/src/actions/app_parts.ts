// The parts of the app context that actions and reply handlers use. The app context fits it; tests
// hand in a small fake connection and real stores (test_support/fake_page.ts).
import type { ReplyOf, ReplyType } from '../api/messages';
import type { WsClient } from '../api/ws_client';
import type { ActivityLog } from '../stores/activity_log';
import type { DataStore } from '../stores/data_store';
import type { PendingReplies } from '../stores/pending_replies';
import type { Prefs } from '../stores/prefs';
import type { SettingsStore } from '../stores/settings_store';
import type { Toasts } from '../stores/toasts';
import type { UiState } from '../stores/ui_state';

export interface AppParts {
  ws: Pick<WsClient, 'send'>;
  data: DataStore;
  pending: PendingReplies;
  settings: SettingsStore;
  toasts: Pick<Toasts, 'show'>;
  activity: Pick<ActivityLog, 'log'>;
  prefs: Prefs;
  ui: UiState;
}

// For the actions whose reply one panel alone waits for.
export type Listening = { ws: Pick<WsClient, 'on'> };

export type Handler<K extends ReplyType> = (msg: ReplyOf<K>, app: AppParts) => void;

// The replies and pushes one concern handles for the whole page, by type.
export type HandlerTable = { [K in ReplyType]?: Handler<K> };

// What a request that got no reply in time says.
export const NO_ANSWER_TOAST = { title: 'No answer from Ostrel', message: 'The watcher did not reply in time.', priority: 'high' } as const;

// A reply field as text for toasts and log lines: missing is empty.
export const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

const STATUS_SKIP = new Set(['type', 'timestamp', 'success', 'message']);

// Copies a status push into the page's copy of that status, leaving out the envelope.
export function mergeStatus(target: object, msg: object): void {
  for (const [k, v] of Object.entries(msg)) if (!STATUS_SKIP.has(k)) (target as Record<string, unknown>)[k] = v;
}
