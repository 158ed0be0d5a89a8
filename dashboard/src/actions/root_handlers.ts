// Handlers for the watcher's pushes and replies that the whole page cares about.
import type { ActivityLog } from '../stores/activity_log';
import { newProjectsText } from '../view/aggregates';
import type { DataStore } from '../stores/data_store';
import type { SettingsStore } from '../stores/settings_store';
import type { ToastInput } from '../stores/toasts';
import type { ReplyType } from '../api/messages';

type Message = { type: string; [key: string]: unknown };
import type { WsClient } from '../api/ws_client';

export interface RootDeps {
  ws: Pick<WsClient, 'on' | 'send' | 'openWorkspace'>;
  data: DataStore;
  settings: SettingsStore;
  toast: (t: ToastInput) => void;
  log: ActivityLog['log'];
  prefs: { applyFiltersToDesktop: boolean; flags: { featureBackgroundAutoRefine: boolean } };
  ui: {
    autoRefineStatus: Record<string, unknown>;
    desktopRebuildStatus: Record<string, unknown>;
    promptExecutions: Record<string, unknown>[];
    timeline: Record<string, unknown> | null;
  };
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const STATUS_SKIP = new Set(['type', 'timestamp', 'success', 'message']);

function mergeStatus(target: Record<string, unknown>, msg: Message) {
  for (const [k, v] of Object.entries(msg)) if (!STATUS_SKIP.has(k)) target[k] = v;
}

function counts(msg: Message) {
  const projects = Array.isArray(msg.projects) ? (msg.projects as { repos?: unknown[] }[]) : [];
  const repos = projects.reduce((s, p) => s + (Array.isArray(p.repos) ? p.repos.length : 0), 0);
  const inbox = Array.isArray(msg.inbox) ? msg.inbox.length : 0;
  return `${projects.length} projects, ${repos} repos, ${inbox} inbox items`;
}

export function registerRootHandlers(d: RootDeps): Array<() => void> {
  const offs: Array<() => void> = [];
  const on = (type: ReplyType, fn: (m: Message) => void) => offs.push(d.ws.on(type, fn as never));

  function takeSnapshotExtras(msg: Message) {
    if (msg.auto_refine_status && typeof msg.auto_refine_status === 'object') {
      Object.assign(d.ui.autoRefineStatus, msg.auto_refine_status);
    }
    if (msg.desktop_rebuild_status && typeof msg.desktop_rebuild_status === 'object') {
      Object.assign(d.ui.desktopRebuildStatus, msg.desktop_rebuild_status);
    }
    if (Array.isArray(msg.prompt_executions)) d.ui.promptExecutions = msg.prompt_executions as Record<string, unknown>[];
  }

  on('initial', (msg) => {
    d.data.detectNewRepos(msg);
    d.data.replaceAll(msg);
    takeSnapshotExtras(msg);
    d.log('update', `Initial load: ${counts(msg)}`);
    d.ws.send({ type: 'set_auto_refine_feature', enabled: d.prefs.flags.featureBackgroundAutoRefine });
  });

  on('update', (msg) => {
    const found = d.data.detectNewRepos(msg);
    d.data.replaceAll(msg);
    takeSnapshotExtras(msg);
    d.log('update', `Data refresh: ${counts(msg)}`);
    if (d.prefs.applyFiltersToDesktop) d.ws.send({ type: 'apply_desktop_filters', one_shot: false });
    if (found.length > 0) {
      const names = found.map((r) => text(r.repo_name));
      d.toast({ title: 'New project found', message: newProjectsText(names) });
      d.log('project', `New project(s) detected: ${names.join(', ')}`);
    }
  });

  on('pause_state_reminders', (msg) => {
    const paused = msg.paused === true;
    d.data.setRemindersPaused(paused, typeof msg.reminder_count === 'number' ? msg.reminder_count : undefined);
    d.log('update', paused ? 'Reminders importing paused' : 'Reminders importing resumed');
  });

  on('pause_state_inbox_routing', (msg) => {
    const paused = msg.paused === true;
    d.data.setInboxRoutingPaused(paused);
    d.log('update', paused ? 'Inbox routing paused' : 'Inbox routing resumed');
  });

  on('auto_refine_status', (msg) => {
    mergeStatus(d.ui.autoRefineStatus, msg);
    if (msg.error) d.log('error', `Auto-refine failed: ${text(msg.error)}`);
    else if (msg.running || msg.state === 'running') d.log('update', `Auto-refine: ${text(msg.project ?? msg.current_project)}`);
  });

  on('desktop_rebuild_status', (msg) => {
    const before = d.ui.desktopRebuildStatus.state;
    mergeStatus(d.ui.desktopRebuildStatus, msg);
    const state = msg.state;
    if (state === before) return;
    if (state === 'running') d.log('update', 'Cursor is rebuilding the desktop app');
    else if (state === 'failed') {
      d.toast({ title: 'Desktop rebuild failed', message: text(msg.error) || undefined, duration: 8000, priority: 'high' });
      d.log('error', `Desktop rebuild failed: ${text(msg.error)}`);
    } else if (state === 'completed') {
      d.toast({ title: 'Desktop app rebuilt', message: 'The new build should open shortly' });
      d.log('update', 'Desktop rebuild finished');
    } else if (state === 'cancelled') d.log('update', 'Desktop rebuild cancelled');
  });

  on('rebuild_desktop_app_result', (msg) => {
    mergeStatus(d.ui.desktopRebuildStatus, msg);
    if (msg.success === true) d.toast({ title: 'Rebuilding desktop app', message: 'Cursor is generating and building Ostrel' });
    else
      d.toast({
        title: 'Could not start rebuild',
        message: text(msg.message) || text(msg.error) || 'Unknown error',
        priority: 'high',
      });
  });

  on('cancel_desktop_rebuild_result', (msg) => mergeStatus(d.ui.desktopRebuildStatus, msg));

  on('prompt_execution_status', (msg) => {
    const id = msg.execution_id;
    const list = d.ui.promptExecutions;
    const i = list.findIndex((e) => e.execution_id === id);
    const entry = { ...(i >= 0 ? list[i] : {}), ...msg };
    delete (entry as Record<string, unknown>).type;
    if (i >= 0) list.splice(i, 1, entry);
    else list.push(entry);
    const project = text(msg.project_name ?? msg.project);
    if (msg.status === 'failed') {
      d.toast({ title: `Prompt failed: ${project}`, message: text(msg.error) || undefined, duration: 8000, priority: 'high' });
      d.log('error', `Broadcast prompt failed in ${project}: ${text(msg.error)}`);
    } else if (msg.status === 'running') d.log('update', `Broadcast prompt running in ${project}`);
    else if (msg.status === 'completed') d.log('update', `Broadcast prompt completed in ${project}`);
  });

  on('prompt_executions', (msg) => {
    d.ui.promptExecutions = Array.isArray(msg.executions) ? (msg.executions as Record<string, unknown>[]) : [];
  });

  on('move_reminders_result', (msg) => {
    if (msg.success === true) {
      const moved = typeof msg.moved === 'number' ? msg.moved : 0;
      const message = moved === -1 ? 'Triggered via menu bar app' : `Moved ${moved} reminder(s)`;
      d.toast({ title: 'Reminders moved', message });
      d.log('move', `Reminders moved: ${message}`);
    } else {
      d.toast({ title: 'Move failed', message: text(msg.message) || undefined, priority: 'high' });
      d.log('error', `Reminders move failed: ${text(msg.message)}`);
    }
  });

  on('move_inbox_item_result', (msg) => {
    if (msg.success === true) {
      const target = text(msg.target_path);
      const ws = text(msg.workspace_file);
      d.toast({
        title: 'Item moved',
        message: text(msg.message) || undefined,
        action: target && ws ? { label: 'Open workspace', run: () => d.ws.openWorkspace(target, ws) } : undefined,
      });
      d.log('move', text(msg.message) || 'Item moved');
    } else {
      d.toast({ title: 'Move failed', message: text(msg.message) || text(msg.error) || undefined });
      d.log('error', `Move failed: ${text(msg.message) || text(msg.error)}`);
    }
  });

  on('apply_desktop_filters_result', (msg) => {
    const moved = typeof msg.items_moved === 'number' ? msg.items_moved : 0;
    if (msg.success === true) {
      if (moved > 0) d.toast({ title: 'Filters applied', message: `Moved ${moved} item(s) to project inboxes` });
      else if (msg.user_triggered) d.toast({ title: 'No matches', message: 'No Desktop items matched filter rules' });
    } else {
      d.toast({ title: 'Filter failed', message: text(msg.message) || text(msg.error) || undefined });
    }
  });

  on('open_path_result', (msg) => {
    if (msg.success !== true) {
      d.toast({ title: 'Failed to open', message: text(msg.error) || 'Path not found', priority: 'high' });
    } else if (msg.warning) {
      d.toast({ title: 'Opened without Cursor', message: text(msg.warning), duration: 4000 });
    }
  });

  on('settings', (msg) => d.settings.fill(msg as never));

  on('add_existing_project_result', (msg) => d.settings.takeIgnored(msg as never));

  on('remove_project_result', (msg) => {
    d.settings.takeIgnored(msg as never);
    if (msg.success !== true) d.toast({ title: 'Could not remove project', message: text(msg.error) || undefined });
  });

  on('restore_project_result', (msg) => {
    d.settings.takeIgnored(msg as never);
    if (msg.success === true) d.toast({ title: 'Project restored', message: `${text(msg.name)} is back in the list` });
    else d.toast({ title: 'Could not restore project', message: text(msg.error) || undefined });
  });

  on('folder_connectors_saved', (msg) => {
    d.settings.takeFolderConnectors(msg.connectors as never);
  });

  on('settings_saved', (msg) => d.settings.setSaveState(msg.success === true ? 'saved' : 'error'));

  on('service_control_result', (msg) => {
    d.settings.takeServiceStatus(msg.service_status as never);
  });

  on('timeline', (msg) => {
    d.ui.timeline = msg as never;
  });

  return offs;
}
