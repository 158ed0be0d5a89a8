// The settings, service, stats and feedback actions: one function per user action, each sending
// its request and turning the reply into store changes and toasts.
import type { AppContext } from './app_context';
import type { Message } from './types';

type App = Pick<AppContext, 'ws' | 'settings' | 'toasts'>;

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// Runs `fn` on the next reply of a type; replies come back in request order on the one connection.
function onNextReply(app: Pick<AppContext, 'ws'>, type: string, fn: (msg: Message) => void) {
  const off = app.ws.on(type, (msg) => {
    off();
    fn(msg);
  });
}

export function loadSettings(app: Pick<AppContext, 'ws'>) {
  app.ws.send({ type: 'get_settings' });
  app.ws.send({ type: 'get_connector_schemas' });
}

// A switch stored by the watcher: the store changes at once and goes back if the save failed.
function savedSwitch(app: App, replyType: string, request: Message, field: 'menuBarVisible' | 'openFolderOnMove', value: boolean) {
  const before = app.settings.state[field];
  app.settings.state[field] = value;
  onNextReply(app, replyType, (reply) => {
    if (reply.success === true) return;
    app.settings.state[field] = before;
    app.toasts.show({ title: 'Setting not saved', message: text(reply.error) || undefined, priority: 'high' });
  });
  app.ws.send(request);
}

export function setMenuBarVisibility(app: App, visible: boolean) {
  savedSwitch(app, 'set_menu_bar_visibility_result', { type: 'set_menu_bar_visibility', visible }, 'menuBarVisible', visible);
}

export function setOpenFolderOnMove(app: App, enabled: boolean) {
  savedSwitch(app, 'set_open_folder_on_move_result', { type: 'set_open_folder_on_move', enabled }, 'openFolderOnMove', enabled);
}

// The reply's toast comes from the page-wide handler of "restore_project_result".
export function restoreProject(app: Pick<AppContext, 'ws'>, path: string) {
  app.ws.send({ type: 'restore_project', path });
}

export function excludedPatternsFromText(value: string): string[] {
  return value
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
}

export function saveExcludedPatterns(app: App, value: string) {
  const patterns = excludedPatternsFromText(value);
  app.settings.state.inboxExcludedPatterns = patterns;
  onNextReply(app, 'set_inbox_excluded_patterns_result', (reply) => {
    if (reply.success === true) app.toasts.show({ title: 'Patterns saved', message: `${patterns.length} pattern(s)` });
    else app.toasts.show({ title: 'Patterns not saved', message: text(reply.error) || undefined, priority: 'high' });
  });
  app.ws.send({ type: 'set_inbox_excluded_patterns', patterns });
}

const CONNECTOR_FIELDS = { spotlight: 'spotlightConnector', notion: 'notionConnector', gmail: 'gmailConnector' } as const;
export type SwitchableConnector = keyof typeof CONNECTOR_FIELDS;

// Sends the connector's whole configuration with `enabled` changed, its fields at the top level.
export function setConnectorEnabled(app: App, name: SwitchableConnector, enabled: boolean) {
  const field = CONNECTOR_FIELDS[name];
  const config = { ...app.settings.state[field], enabled };
  app.settings.state[field] = config;
  app.ws.send({ ...config, type: `save_${name}_config` });
}

export type ServiceAction = 'start' | 'stop' | 'restart';

export function controlService(app: App, action: ServiceAction) {
  onNextReply(app, 'service_control_result', (reply) => {
    if (reply.success === true) app.toasts.show({ title: 'Ostrel service', message: text(reply.message) || `Service ${action}ed` });
    else
      app.toasts.show({
        title: `Could not ${action} the Ostrel service`,
        message: text(reply.message) || text(reply.error) || undefined,
        duration: 8000,
        priority: 'high',
      });
  });
  app.ws.send({ type: 'service_control', action });
}

export function loadBenchmarks(app: Pick<AppContext, 'ws'>) {
  app.ws.send({ type: 'get_benchmark_data' });
}

// `done` runs with the reply; a successful run asks for the results again.
export function runBenchmark(app: App, done: () => void) {
  onNextReply(app, 'benchmark_result', (reply) => {
    done();
    if (reply.success === true) {
      loadBenchmarks(app);
      return;
    }
    app.toasts.show({ title: 'Speed test failed', message: text(reply.output) || undefined, priority: 'high' });
  });
  app.ws.send({ type: 'run_benchmark' });
}

// The watcher writes the note without replying, so the page can only say it was sent.
export function submitFeedback(app: Pick<AppContext, 'ws'>, content: string): boolean {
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
