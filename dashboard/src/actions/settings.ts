// The watcher's and the router's settings, control of the router service, the speed test and
// feedback.
import type { ReplyOf } from '../api/messages';
import type { AppParts, HandlerTable, Listening } from './app_parts';
import { text } from './app_parts';

type App = Pick<AppParts, 'ws' | 'settings' | 'toasts' | 'pending'>;

export function loadSettings(app: Pick<AppParts, 'ws'>): void {
  app.ws.send({ type: 'get_settings' });
  app.ws.send({ type: 'get_connector_schemas' });
}

// The router's state, asked again whenever the connection (re)starts.
export function onInitialAskSettings(app: Listening & Pick<AppParts, 'ws'>): () => void {
  return app.ws.on('initial', () => app.ws.send({ type: 'get_settings' }));
}

export function onConnectorSchemas(app: Listening, fn: (msg: ReplyOf<'connector_schemas'>) => void): () => void {
  return app.ws.on('connector_schemas', fn);
}

// A switch stored by the watcher: the store changes at once and goes back if the save failed.
function savedSwitch(app: App, field: 'menuBarVisible' | 'openFolderOnMove', value: boolean) {
  const before = app.settings.state[field];
  app.settings.state[field] = value;
  return (reply: { error?: string }) => {
    app.settings.state[field] = before;
    app.toasts.show({ title: 'Setting not saved', message: text(reply.error) || undefined, priority: 'high' });
  };
}

export function setMenuBarVisibility(app: App, visible: boolean): void {
  app.pending.expect('set_menu_bar_visibility_result', { onFailure: savedSwitch(app, 'menuBarVisible', visible) });
  app.ws.send({ type: 'set_menu_bar_visibility', visible });
}

export function setOpenFolderOnMove(app: App, enabled: boolean): void {
  app.pending.expect('set_open_folder_on_move_result', { onFailure: savedSwitch(app, 'openFolderOnMove', enabled) });
  app.ws.send({ type: 'set_open_folder_on_move', enabled });
}

// The watcher writes or removes the desktop's autostart entry for the app; the switch then shows
// the state it reports, which after a failure is the state it stayed in.
export function setStartAtLogin(app: App, enabled: boolean, onSettled?: () => void): void {
  app.pending.expect('set_start_at_login_result', {
    onSuccess: (reply) => {
      app.settings.state.startAtLogin = reply.enabled === true;
      app.toasts.show({ title: reply.enabled === true ? 'Ostrel starts at login' : 'Ostrel no longer starts at login' });
    },
    onFailure: (reply) => {
      app.settings.state.startAtLogin = reply.enabled === true;
      app.toasts.show({ title: 'Could not change start at login', message: text(reply.error) || undefined, priority: 'high' });
    },
    onSettled,
  });
  app.ws.send({ type: 'set_start_at_login', enabled });
}

export function setAutoRefinePaused(app: Pick<AppParts, 'ws' | 'ui'>, paused: boolean): void {
  app.ui.autoRefineStatus.paused = paused;
  app.ws.send({ type: 'set_auto_refine_paused', paused });
}

export function excludedPatternsFromText(value: string): string[] {
  return value
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
}

export function saveExcludedPatterns(app: App, value: string): void {
  const patterns = excludedPatternsFromText(value);
  app.settings.state.inboxExcludedPatterns = patterns;
  app.pending.expect('set_inbox_excluded_patterns_result', {
    onSuccess: () => app.toasts.show({ title: 'Patterns saved', message: `${patterns.length} pattern(s)` }),
    onFailure: (reply) => app.toasts.show({ title: 'Patterns not saved', message: text(reply.error) || undefined, priority: 'high' }),
  });
  app.ws.send({ type: 'set_inbox_excluded_patterns', patterns });
}

// The list with `path` added, or why it is not worth sending. The watcher makes the real checks
// (the folder exists, is not watched already); these only catch what needs no disk.
export function withWatchDir(current: string[], path: string): { dirs: string[] } | { problem: string } {
  const wanted = path.trim();
  if (!wanted) return { problem: 'Enter the path of a folder' };
  if (!wanted.startsWith('/') && !wanted.startsWith('~')) return { problem: 'Enter the full path, starting with / or ~' };
  const bare = (p: string) => p.replace(/(.)\/+$/, '$1');
  if (current.some((d) => bare(d) === bare(wanted))) return { problem: 'Already watched' };
  return { dirs: [...current, wanted] };
}

type WatchDirsDone = (error?: string) => void;

function sendWatchDirs(app: App, dirs: string[], done: { title: string; failed: string }, after?: WatchDirsDone): void {
  app.pending.expect('set_watch_dirs_result', {
    onSuccess: () => {
      app.toasts.show({ title: done.title, message: 'Scanning for projects…' });
      after?.();
    },
    onFailure: (reply) => {
      const error = text(reply.error);
      app.toasts.show({ title: done.failed, message: error || undefined, priority: 'high' });
      after?.(error || done.failed);
    },
  });
  app.ws.send({ type: 'set_watch_dirs', watch_dirs: dirs });
}

// Nothing is sent when the path is plainly not a new folder: `problem` says why. `after` gets the
// watcher's refusal, or nothing once the folder is stored.
export function addWatchDir(app: App, path: string, after?: WatchDirsDone): { problem?: string } {
  const next = withWatchDir(
    app.settings.state.watchDirs.map((d) => d.path),
    path,
  );
  if ('problem' in next) return { problem: next.problem };
  sendWatchDirs(app, next.dirs, { title: 'Folder added', failed: 'Folder not added' }, after);
  return {};
}

export function removeWatchDir(app: App, path: string): void {
  const dirs = app.settings.state.watchDirs.map((d) => d.path).filter((d) => d !== path);
  sendWatchDirs(app, dirs, { title: 'Folder removed', failed: 'Folder not removed' });
}

const CONNECTOR_FIELDS = { spotlight: 'spotlightConnector', notion: 'notionConnector', gmail: 'gmailConnector' } as const;
export type SwitchableConnector = keyof typeof CONNECTOR_FIELDS;

// Sends the connector's whole configuration with `enabled` changed, its fields at the top level.
export function setConnectorEnabled(app: Pick<AppParts, 'ws' | 'settings'>, name: SwitchableConnector, enabled: boolean): void {
  const field = CONNECTOR_FIELDS[name];
  const config = { ...app.settings.state[field], enabled };
  (app.settings.state as Record<string, unknown>)[field] = config;
  app.ws.send({ ...config, type: `save_${name}_config` });
}

export type ServiceAction = 'start' | 'stop' | 'restart';

export function controlService(app: App, action: ServiceAction, onSettled?: () => void): void {
  app.pending.expect('service_control_result', {
    onSettled,
    onSuccess: (reply) => app.toasts.show({ title: 'Ostrel service', message: text(reply.message) || `Service ${action}ed` }),
    onFailure: (reply) =>
      app.toasts.show({
        title: `Could not ${action} the Ostrel service`,
        message: text(reply.message) || text((reply as { error?: unknown }).error) || undefined,
        duration: 8000,
        priority: 'high',
      }),
  });
  app.ws.send({ type: 'service_control', action });
}

// For the service buttons, which stay busy until the reply.
export function onServiceControlResult(app: Listening, fn: () => void): () => void {
  return app.ws.on('service_control_result', fn);
}

export function loadBenchmarks(app: Pick<AppParts, 'ws'>): void {
  app.ws.send({ type: 'get_benchmark_data' });
}

export function onBenchmarkData(app: Listening, fn: (msg: ReplyOf<'benchmark_data'>) => void): () => void {
  return app.ws.on('benchmark_data', fn);
}

// `done` runs with the reply or the time-out; a successful run asks for the results again. A
// speed test runs the whole pipeline, so it may take minutes.
export function runBenchmark(app: App, done: () => void): void {
  app.pending.expect('benchmark_result', {
    onSuccess: () => loadBenchmarks(app),
    onFailure: (reply) => app.toasts.show({ title: 'Speed test failed', message: text(reply.output) || undefined, priority: 'high' }),
    onSettled: done,
    waitMs: 10 * 60 * 1000,
  });
  app.ws.send({ type: 'run_benchmark' });
}

// The watcher writes the note without replying, so the page can only say it was sent.
export function submitFeedback(app: Pick<AppParts, 'ws'>, content: string): boolean {
  const trimmed = content.trim();
  if (!trimmed) return false;
  app.ws.send({
    type: 'submit_feedback',
    content: trimmed,
    url: window.location.href,
    timestamp: new Date().toISOString(),
    user_agent: navigator.userAgent,
  });
  return true;
}

export const handlers: HandlerTable = {
  settings: (msg, app) => app.settings.fill(msg),
  settings_saved: (msg, app) => app.settings.setSaveState(msg.success === true ? 'saved' : 'error'),
  service_control_result(msg, app) {
    app.settings.takeServiceStatus(msg.service_status);
    app.pending.settle(msg);
  },
  // A settings reply sent before the save may arrive after it; asking again ends with the saved state.
  set_menu_bar_visibility_result(msg, app) {
    app.pending.settle(msg);
    app.ws.send({ type: 'get_settings' });
  },
  set_open_folder_on_move_result(msg, app) {
    app.pending.settle(msg);
    app.ws.send({ type: 'get_settings' });
  },
  set_inbox_excluded_patterns_result: (msg, app) => app.pending.settle(msg),
  set_watch_dirs_result(msg, app) {
    app.settings.takeWatchDirs(msg.watch_dirs);
    app.pending.settle(msg);
  },
  benchmark_result: (msg, app) => app.pending.settle(msg),
  set_start_at_login_result: (msg, app) => app.pending.settle(msg),
};
