// Tasks of a project: adding one, and reading the list an opened row shows.
import type { TaskEntry } from '../api/records';
import type { AppParts, HandlerTable, Listening } from './app_parts';

export function taskTitle(text: string): string {
  return (text.trim().split('\n')[0] ?? '').trim();
}

// The counters move at once and are put back if the watcher refuses. False when there is no title.
export function addTask(app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>, projectPath: string, projectName: string, text: string): boolean {
  const title = taskTitle(text);
  if (!title) return false;
  app.pending.expect('create_inbox_item_result', {
    path: projectPath,
    deltas: { unrefined_task_count: 1, pending_task_count: 1 },
    onSuccess: () => app.toasts.show({ title: 'Task added', message: `Added to ${projectName}` }),
    onFailure: (reply) =>
      app.toasts.show({
        title: 'Could not add task',
        message: reply.success === false && typeof reply.error === 'string' ? reply.error : undefined,
        priority: 'high',
      }),
  });
  app.ws.send({ type: 'create_inbox_item', project_path: projectPath, title, body: text });
  return true;
}

// Asks for the project's task list; `onProjectTasks` hears it.
export function loadProjectTasks(app: Pick<AppParts, 'ws'>, projectPath: string): void {
  app.ws.send({ type: 'get_project_tasks', project_path: projectPath });
}

// Hands over each task list sent for the project; answers the function that stops listening.
export function onProjectTasks(app: Listening, projectPath: () => string, take: (items: TaskEntry[]) => void): () => void {
  return app.ws.on('project_tasks', (msg) => {
    if (msg.project_path !== projectPath()) return;
    take(Array.isArray(msg.items) ? msg.items : []);
  });
}

export const handlers: HandlerTable = {
  create_inbox_item_result: (msg, app) => app.pending.settle(msg),
};
