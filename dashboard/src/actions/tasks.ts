// Tasks of a project: adding one, reading the list an opened row shows, moving a card between
// columns, and deleting (closing) a task with undo, shared by the board, the editor, the review
// queue and the item menus.
import type { TaskEntry } from '../api/records';
import { negate } from '../stores/pending_replies';
import type { CounterDeltas } from '../stores/data_store';
import type { PlannedMove } from '../view/board';
import { screenshotTitle, type ImageKind } from '../view/add_task';
import type { AppParts, HandlerTable, Listening } from './app_parts';
import { text } from './app_parts';

type Parts = Pick<AppParts, 'ws' | 'pending' | 'toasts'>;

// How the panel that holds a card shows a change before the watcher answers.
export interface CardView {
  remove?: () => void; // the card leaves the list
  putBack?: () => void; // and comes back
  place?: (next: TaskEntry) => void; // the card shows in its new column
  placed?: (newPath: string) => void; // the watcher moved the file there
  reload?: () => void; // the list is read again from disk
}

// The watcher's answer to a move that only changed the task's metadata lines.
export const METADATA_ONLY = 'Task is already in the target directory';

export function taskTitle(text: string): string {
  return (text.trim().split('\n')[0] ?? '').trim();
}

export interface PastedImage {
  data: string; // base64
  type: ImageKind;
  bytes: number;
}

// The counters move at once and are put back if the watcher refuses. False when there is neither
// text nor image. A pasted image without text is titled "Screenshot" and the date.
export function addTask(
  app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>,
  projectPath: string,
  projectName: string,
  text: string,
  image: PastedImage | null = null,
  onAdded?: () => void,
): boolean {
  const title = taskTitle(text) || (image ? screenshotTitle(new Date()) : '');
  if (!title) return false;
  app.pending.expect('create_inbox_item_result', {
    path: projectPath,
    deltas: { unrefined_task_count: 1, pending_task_count: 1 },
    onSuccess: () => {
      app.toasts.show({ title: 'Task added', message: `Added to ${projectName}` });
      onAdded?.();
    },
    onFailure: (reply) =>
      app.toasts.show({
        title: 'Could not add task',
        message: reply.success === false && typeof reply.error === 'string' ? reply.error : undefined,
        priority: 'high',
      }),
  });
  app.ws.send({
    type: 'create_inbox_item',
    project_path: projectPath,
    title,
    body: text,
    ...(image ? { image_data: image.data, image_type: image.type } : {}),
  });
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

// A card dropped on another column. A refused move puts the counters back and reads the board
// again; a move that only rewrote the metadata (a roadmap change within the same folder) stands.
export function moveTask(app: Parts, repoPath: string, move: PlannedMove, view: CardView): void {
  view.place?.(move.next);
  app.pending.expect('move_task_item_result', {
    path: repoPath,
    deltas: move.deltas,
    onSuccess: (reply) => view.placed?.(reply.new_path),
    onFailure: (reply) => {
      view.reload?.();
      const message = text(reply.message);
      if (message !== METADATA_ONLY) app.toasts.show({ title: 'Could not move task', message: message || undefined, priority: 'high' });
    },
  });
  app.ws.send({ type: 'move_task_item', ...move.request });
}

export interface DeletedTask {
  path: string;
  title: string;
}

// Moves a task (or a loose inbox or folder item) to its closed folder. The card leaves at once and
// `deltas` move the counters of `repoPath`; the reply's toast offers Undo.
export function deleteTask(app: Parts, task: DeletedTask, repoPath: string | null, deltas: CounterDeltas, view: CardView = {}): void {
  view.remove?.();
  app.pending.expect('delete_task_item_result', {
    path: repoPath ?? undefined,
    deltas,
    onSuccess: (reply) =>
      app.toasts.show({
        title: 'Deleted',
        message: `${task.title} moved to closed`,
        duration: 8000,
        action: { label: 'Undo', run: () => undoDelete(app, task, reply.closed_path, repoPath, deltas, view) },
      }),
    onFailure: (reply) => {
      view.putBack?.();
      view.reload?.();
      app.toasts.show({ title: 'Could not delete', message: text(reply.message) || undefined, priority: 'high' });
    },
  });
  app.ws.send({ type: 'delete_task_item', item_path: task.path });
}

// Brings a deleted task back from `closedPath`; a refused restore takes the card and counters out
// again.
export function undoDelete(app: Parts, task: DeletedTask, closedPath: string, repoPath: string | null, deltas: CounterDeltas, view: CardView = {}): void {
  view.putBack?.();
  app.pending.expect('restore_task_item_result', {
    path: repoPath ?? undefined,
    deltas: negate(deltas),
    onFailure: (reply) => {
      view.remove?.();
      app.toasts.show({ title: 'Could not undo', message: text(reply.message) || 'Unknown error', priority: 'high' });
    },
  });
  app.ws.send({ type: 'restore_task_item', item_path: task.path, closed_path: closedPath });
}

export const handlers: HandlerTable = {
  create_inbox_item_result: (msg, app) => app.pending.settle(msg),
  move_task_item_result: (msg, app) => app.pending.settle(msg),
  delete_task_item_result: (msg, app) => app.pending.settle(msg),
  restore_task_item_result: (msg, app) => app.pending.settle(msg),
};
