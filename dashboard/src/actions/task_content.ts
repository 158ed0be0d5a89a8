// The task editor's requests: the whole text of one file, read and saved. Only the open editor
// waits for these replies.
import type { ReplyOf } from '../api/messages';
import type { AppParts, Listening } from './app_parts';

type Sender = Pick<AppParts, 'ws'>;

export function readTaskContent(app: Sender, path: string): void {
  app.ws.send({ type: 'read_task_content', task_path: path });
}

// The watcher replaces the file whole (a temporary file renamed over it).
export function saveTaskContent(app: Sender, path: string, content: string): void {
  app.ws.send({ type: 'save_task_content', task_path: path, content });
}

// Hands over the replies for this file; answers the function that stops listening.
export function onTaskContent(
  app: Listening,
  path: string,
  read: (reply: ReplyOf<'read_task_content_result'>) => void,
  saved: (reply: ReplyOf<'save_task_content_result'>) => void,
): () => void {
  const offs = [
    app.ws.on('read_task_content_result', (msg) => {
      if (msg.task_path === path) read(msg);
    }),
    app.ws.on('save_task_content_result', (msg) => {
      if (msg.task_path === path) saved(msg);
    }),
  ];
  return () => offs.forEach((off) => off());
}
