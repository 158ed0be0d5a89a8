// Drag payloads between the inbox and reminder lists and the project rows.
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
