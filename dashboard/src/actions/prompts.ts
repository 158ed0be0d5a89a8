// Broadcast prompts running in projects: one execution record per project and run.
import type { PromptExecution } from '../api/records';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

type Execution = Partial<PromptExecution>;
export type ShownState = 'running' | 'queued' | 'failed' | 'cancelled' | 'completed';

// A run ended by the user is "failed" with "Cancelled" on the watcher's side; shown on its own.
export function shownState(e: Execution): ShownState {
  if (e.status === 'cancelled' || (e.status === 'failed' && e.error === 'Cancelled')) return 'cancelled';
  return (e.status ?? 'queued') as ShownState;
}

export const isActive = (e: Execution): boolean => e.status === 'queued' || e.status === 'running';

const ORDER: ShownState[] = ['running', 'queued', 'failed', 'cancelled', 'completed'];

// Running first, then waiting, failed, cancelled and done; by project name within each.
export function sortedExecutions(list: Execution[]): Execution[] {
  return [...list].sort(
    (a, b) => ORDER.indexOf(shownState(a)) - ORDER.indexOf(shownState(b)) || text(a.project_name).localeCompare(text(b.project_name)),
  );
}

export function countStates(list: Execution[]): Record<ShownState, number> {
  const counts: Record<ShownState, number> = { running: 0, queued: 0, failed: 0, cancelled: 0, completed: 0 };
  for (const e of list) counts[shownState(e)]++;
  return counts;
}

// "2 running · 1 waiting · 3 done": the counts that are not 0.
export function summaryText(list: Execution[]): string {
  const c = countStates(list);
  const parts: [number, string][] = [
    [c.running, ' running'],
    [c.queued, ' waiting'],
    [c.completed, ' done'],
    [c.failed, ' failed'],
    [c.cancelled, ' cancelled'],
  ];
  return parts.filter(([n]) => n > 0).map(([n, w]) => `${n}${w}`).join(' · ');
}

// The last line of a run's output that is not blank.
export function lastLine(e: Execution): string {
  const lines = text(e.log || e.output).split('\n').map((l) => l.trim()).filter(Boolean);
  return lines.length ? lines[lines.length - 1] : '';
}

export function takePromptExecutions(app: Pick<AppParts, 'ui'>, executions: PromptExecution[] | undefined): void {
  if (Array.isArray(executions)) app.ui.promptExecutions = executions;
}

// Copies the prompt into every target project and, with `execute`, runs the agent there.
export function broadcastPrompt(
  app: Pick<AppParts, 'ws' | 'pending' | 'toasts' | 'activity'>,
  title: string,
  targets: string[],
  execute: boolean,
): void {
  const count = `${targets.length} project${targets.length === 1 ? '' : 's'}`;
  app.pending.expect('broadcast_prompt_result', {
    onSuccess: (reply) => {
      app.toasts.show(
        execute
          ? { title: 'Prompt running', message: `Sent to ${count} — running now` }
          : { title: 'Prompt broadcast created', message: `Sent to ${count}` },
      );
      app.activity.log('update', text(reply.message));
    },
    onFailure: (reply) => {
      const reasons = (reply.failures ?? []).map((f) => `${f.project.split('/').pop()}: ${f.reason}`).join('; ');
      // The copies that were written go on (and run) without the refused ones.
      const title = reply.copied_count > 0 ? 'Prompt sent with failures' : 'Broadcast failed';
      app.toasts.show({ title, message: [text(reply.message), reasons].filter(Boolean).join(' — '), priority: 'high', duration: 8000 });
      app.activity.log('error', `Broadcast failed: ${text(reply.message)}`);
    },
  });
  app.ws.send({ type: 'broadcast_prompt', title, target_projects: targets, execute });
}

export function cancelExecution(app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>, executionId: string): void {
  expectCancel(app);
  app.ws.send({ type: 'cancel_prompt_execution', execution_id: executionId });
}

export function cancelBroadcast(app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>, broadcastGuid: string): void {
  expectCancel(app);
  app.ws.send({ type: 'cancel_prompt_execution', broadcast_guid: broadcastGuid });
}

// "Delete from all projects" on a broadcast prompt's card: every copy goes to its closed folder.
export function deleteBroadcastInstances(app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>, broadcastGuid: string): void {
  app.toasts.show({ title: 'Deleting broadcast', message: 'Removing all copies across projects…', duration: 3000 });
  app.pending.expect('delete_broadcast_instances_result', {
    onSuccess: (reply) => app.toasts.show({ title: 'Broadcast deleted', message: text(reply.message), duration: 3000 }),
    onFailure: (reply) => app.toasts.show({ title: 'Could not delete broadcast', message: text(reply.message) || undefined, priority: 'high' }),
  });
  app.ws.send({ type: 'delete_broadcast_instances', broadcast_guid: broadcastGuid });
}

function expectCancel(app: Pick<AppParts, 'pending' | 'toasts'>) {
  app.pending.expect('cancel_prompt_execution_result', {
    onFailure: (reply) => app.toasts.show({ title: 'Nothing to cancel', message: text(reply.message), duration: 3000 }),
  });
}

// "Broadcast finished" once the last queued or running run has ended.
function finishedToast(app: Pick<AppParts, 'toasts'>, list: Execution[]) {
  const c = countStates(list);
  const extra = [
    [c.failed, ' failed'],
    [c.cancelled, ' cancelled'],
  ]
    .filter(([n]) => (n as number) > 0)
    .map(([n, w]) => `${n}${w}`)
    .join(', ');
  const message = `${c.completed} done${extra ? `, ${extra}` : ''}`;
  if (c.failed > 0) {
    app.toasts.show({
      minimal: { title: 'Broadcast finished with errors' },
      normal: { title: 'Broadcast finished', message },
      priority: 'high',
    });
  } else {
    app.toasts.show({ title: 'Broadcast finished', message });
  }
}

export const handlers: HandlerTable = {
  prompt_execution_status(msg, app) {
    const list = app.ui.promptExecutions;
    const activeBefore = list.filter(isActive).length;
    const i = list.findIndex((e) => e.execution_id === msg.execution_id);
    const before = i >= 0 ? list[i] : undefined;
    const entry: Execution & { type?: string; timestamp?: string } = { ...(before ?? {}), ...msg };
    delete entry.type;
    delete entry.timestamp;
    if (i >= 0) list.splice(i, 1, entry);
    else list.push(entry);
    const project = text(msg.project_name);
    // Output pushes repeat the status: only a change is told.
    if (before?.status !== msg.status) {
      if (shownState(msg) === 'cancelled') app.activity.log('update', `Broadcast prompt cancelled in ${project}`);
      else if (msg.status === 'failed') {
        app.toasts.show({ title: `Prompt failed: ${project}`, message: text(msg.error) || undefined, duration: 8000, priority: 'high' });
        app.activity.log('error', `Broadcast prompt failed in ${project}: ${text(msg.error)}`);
      } else if (msg.status === 'running') app.activity.log('update', `Broadcast prompt running in ${project}`);
      else if (msg.status === 'completed') app.activity.log('update', `Broadcast prompt completed in ${project}`);
    }
    if (activeBefore > 0 && list.filter(isActive).length === 0) finishedToast(app, list);
  },

  prompt_executions(msg, app) {
    app.ui.promptExecutions = Array.isArray(msg.executions) ? msg.executions : [];
  },

  broadcast_prompt_result: (msg, app) => app.pending.settle(msg),
  cancel_prompt_execution_result: (msg, app) => app.pending.settle(msg),
  delete_broadcast_instances_result: (msg, app) => app.pending.settle(msg),
};
