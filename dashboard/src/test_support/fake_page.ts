// A page for tests of actions and handlers: the real stores, and a connection that records what
// is sent and lets the test deliver messages to the handlers registered on it.
import { NO_ANSWER_TOAST } from '../actions/app_parts';
import type { Reply, Request } from '../api/messages';
import { createActivityLog } from '../stores/activity_log';
import { createDataStore } from '../stores/data_store';
import { createPendingReplies } from '../stores/pending_replies';
import { createPrefs } from '../stores/prefs';
import { createSettingsStore } from '../stores/settings_store';
import type { ToastInput } from '../stores/toasts';
import { createUiState } from '../stores/ui_state';

// Tests also deliver malformed messages.
export type Message = Reply | { type: string; [key: string]: unknown };

export function fakePage(applyFiltersToDesktop = false) {
  const handlers = new Map<string, ((m: Message) => void)[]>();
  const sent: Request[] = [];
  const toasts: ToastInput[] = [];
  const data = createDataStore();
  const noAnswer = () => toasts.push(NO_ANSWER_TOAST);
  const prefs = createPrefs();
  prefs.applyFiltersToDesktop = applyFiltersToDesktop;
  prefs.flags.featureBackgroundAutoRefine = true;
  const page = {
    ws: {
      on: (t: string, h: unknown) => {
        handlers.set(t, [...(handlers.get(t) ?? []), h as (m: Message) => void]);
        return () => {};
      },
      send: (m: Request) => {
        sent.push(m);
        return true;
      },
    },
    data,
    pending: createPendingReplies(data.adjustRepoTaskCount, { noAnswer }),
    settings: createSettingsStore(),
    toasts: {
      show: (t: ToastInput) => {
        toasts.push(t);
        return toasts.length;
      },
    },
    activity: createActivityLog(),
    prefs,
    ui: createUiState(),
  };
  const emit = (m: Message) => (handlers.get(m.type) ?? []).forEach((h) => h(m));
  return { page, emit, sent, toasts, activity: page.activity, data };
}

