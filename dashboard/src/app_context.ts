// The page-wide objects every component shares.
import { reactive, ref } from 'vue';
import { createActivityLog } from './stores/activity_log';
import { useDataStore } from './stores/data_store';
import { usePrefs } from './stores/prefs';
import { createOptimisticQueue } from './stores/pending_replies';
import { createSettingsStore } from './stores/settings_store';
import { createToasts, systemNotify } from './stores/toasts';
import { useWsClient } from './api/ws_client';

function create() {
  const prefs = usePrefs();
  const toasts = createToasts({
    mode: () => prefs.dashboardMode,
    webNotifications: () => prefs.webNotifications,
    desktopNotifications: () => prefs.desktopNotifications,
    notify: systemNotify,
  });
  const data = useDataStore();
  return {
    prefs,
    ws: useWsClient(),
    data,
    optimistic: createOptimisticQueue(data.adjustRepoTaskCount),
    settings: createSettingsStore(),
    toasts,
    activity: createActivityLog(),
    ui: reactive({
      addTaskOpen: false,
      addTaskPath: null as string | null,
      openRows: new Set<string>(),
      activityLogOpen: false,
      autoLaunch: null as string[] | null,
      autoRefineStatus: {} as Record<string, unknown>,
      desktopRebuildStatus: { state: 'idle' } as Record<string, unknown>,
      promptExecutions: [] as Record<string, unknown>[],
      timeline: null as Record<string, unknown> | null,
    }),
    dragging: ref<null | 'inbox' | 'reminder' | 'task'>(null),
  };
}

export type AppContext = ReturnType<typeof create>;
let ctx: AppContext | null = null;
export function useApp(): AppContext {
  return (ctx ??= create());
}
