// Drag payloads: inbox and folder items and reminders onto project rows, task cards between the
// columns of their own board.
export const INBOX_ITEM = 'application/x-inbox-item';
export const REMINDER_ITEM = 'application/x-reminder-item';
export const TASK_ITEM = 'application/x-task-item';

export type DropPayload = { kind: 'inbox'; path: string } | { kind: 'reminder'; title: string } | null;

// Reads a drop for a project row; task cards are not accepted there.
export function readRowDrop(types: readonly string[], get: (type: string) => string): DropPayload {
  if (types.includes(INBOX_ITEM)) {
    try {
      const v = JSON.parse(get(INBOX_ITEM)) as { path?: unknown };
      if (typeof v.path === 'string' && v.path) return { kind: 'inbox', path: v.path };
    } catch (err) {
      console.error('Failed to parse inbox drag data:', err);
    }
    return null;
  }
  if (types.includes(REMINDER_ITEM)) {
    try {
      const v = JSON.parse(get(REMINDER_ITEM)) as { title?: unknown };
      if (typeof v.title === 'string' && v.title) return { kind: 'reminder', title: v.title };
    } catch (err) {
      console.error('Failed to parse reminder drag data:', err);
    }
    return null;
  }
  return null;
}

export function acceptsRowDrop(types: readonly string[]): boolean {
  return types.includes(INBOX_ITEM) || types.includes(REMINDER_ITEM);
}

// "New project" takes inbox items and reminders. A task card never leaves its project through a
// move, so it is refused there rather than dropped and lost.
export function acceptsNewProjectDrop(types: readonly string[]): boolean {
  return acceptsRowDrop(types);
}

export interface TaskDrag {
  path: string;
  subdirectory?: string;
  readiness?: string;
  roadmap?: string;
}

export function taskDragData(t: TaskDrag): string {
  return JSON.stringify({ path: t.path, subdirectory: t.subdirectory, readiness: t.readiness, roadmap: t.roadmap });
}

export function inboxDragData(item: { path: string; name: string }): string {
  return JSON.stringify({ path: item.path, name: item.name });
}

// The card a board column was given; null (and a console error when unreadable) otherwise.
export function readTaskDrop(types: readonly string[], get: (type: string) => string): TaskDrag | null {
  if (!types.includes(TASK_ITEM)) return null;
  try {
    const v = JSON.parse(get(TASK_ITEM)) as { path?: unknown };
    if (typeof v.path === 'string' && v.path) return v as TaskDrag;
  } catch (err) {
    console.error('Failed to parse task drag data:', err);
  }
  return null;
}

// An inbox item or reminder dropped on "New project": what to move, and the name to offer.
export type NewProjectDrop = { item: { kind: 'inbox'; path: string; name: string } | { kind: 'reminder'; title: string }; name: string };

export function readNewProjectDrop(types: readonly string[], get: (type: string) => string): NewProjectDrop | null {
  const drop = readRowDrop(types, get);
  if (!drop) return null;
  if (drop.kind === 'reminder') return { item: drop, name: drop.title };
  let name = '';
  try {
    const v = JSON.parse(get(INBOX_ITEM)) as { name?: unknown };
    if (typeof v.name === 'string') name = v.name;
  } catch {
    // readRowDrop has read it already
  }
  if (!name) name = drop.path.replace(/\/+$/, '').split('/').pop() ?? '';
  return { item: { kind: 'inbox', path: drop.path, name }, name: name.replace(/\.md$/i, '') };
}
