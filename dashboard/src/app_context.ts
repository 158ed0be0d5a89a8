// The page-wide objects, created once when the page starts and shared by every component through
// useApp(). Actions and handlers take the parts they use as a parameter, so tests hand in their own.
import { NO_ANSWER_TOAST } from './actions/app_parts';
import { createWsClient } from './api/ws_client';
import { systemNotify } from './browser/notifications';
import { createActivityLog } from './stores/activity_log';
import { createDataStore } from './stores/data_store';
import { createPendingReplies } from './stores/pending_replies';
import { createPrefs } from './stores/prefs';
import { createSettingsStore } from './stores/settings_store';
import { createToasts } from './stores/toasts';
import { createUiState } from './stores/ui_state';

export function createAppContext() {
  const prefs = createPrefs();
  const data = createDataStore();
  const toasts = createToasts({
    mode: () => prefs.dashboardMode,
    webNotifications: () => prefs.webNotifications,
    desktopNotifications: () => prefs.desktopNotifications,
    notify: systemNotify,
  });
  return {
    prefs,
    ws: createWsClient(),
    data,
    pending: createPendingReplies(data.adjustRepoTaskCount, { noAnswer: () => toasts.show(NO_ANSWER_TOAST) }),
    settings: createSettingsStore(),
    toasts,
    activity: createActivityLog(),
    ui: createUiState(),
  };
}

export type AppContext = ReturnType<typeof createAppContext>;

let ctx: AppContext | null = null;
export function useApp(): AppContext {
  return (ctx ??= createAppContext());
}
