// Adding a task: the counters move at once and are put back if the watcher refuses.
import type { AppContext } from '../app_context';

export function taskTitle(text: string): string {
  return (text.trim().split('\n')[0] ?? '').trim();
}

export function addTask(app: Pick<AppContext, 'ws' | 'optimistic' | 'toasts'>, projectPath: string, projectName: string, text: string): boolean {
  const title = taskTitle(text);
  if (!title) return false;
  app.optimistic.apply('create_inbox_item_result', {
    path: projectPath,
    deltas: { unrefined_task_count: 1, pending_task_count: 1 },
    onSuccess: () => app.toasts.show({ title: 'Task added', message: `Added to ${projectName}` }),
    onFailure: (reply) =>
      app.toasts.show({
        title: 'Could not add task',
        message: typeof reply.error === 'string' ? reply.error : undefined,
        priority: 'high',
      }),
  });
  app.ws.send({ type: 'create_inbox_item', project_path: projectPath, title, body: text });
  return true;
}
