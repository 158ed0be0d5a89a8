// The task board of an opened row: its columns by readiness or by roadmap, and what a move, a
// delete or an undo does to the row's counters.
import type { Repo, TaskEntry } from '../api/records';
import type { CounterDeltas } from '../stores/data_store';

export type BoardMode = 'readiness' | 'roadmap';
export type LabelMode = 'state' | 'task';

interface ColumnDef {
  key: string;
  label: string;
  taskLabel: string; // the heading with `chipLabelMode` "task": the next step
}

const READINESS: ColumnDef[] = [
  { key: 'ux-issues', label: 'Feedback', taskLabel: 'Feedback' },
  { key: 'unrefined', label: 'Unrefined', taskLabel: 'autorefine' },
  { key: 'auto-refined', label: 'Auto-refined', taskLabel: 'manually refine' },
  { key: 'refined', label: 'Refined', taskLabel: 'build' },
  { key: 'later', label: 'Later', taskLabel: 'later' },
  { key: 'built', label: 'Built', taskLabel: 'manually check' },
  { key: 'checked', label: 'Checked', taskLabel: 'push' },
  { key: 'closed', label: 'Closed', taskLabel: 'closed' },
];

const ROADMAP: ColumnDef[] = [
  { key: 'now', label: 'Now', taskLabel: 'Now' },
  { key: 'next', label: 'Next', taskLabel: 'Next' },
  { key: 'later', label: 'Later', taskLabel: 'Later' },
  { key: 'closed', label: 'Closed', taskLabel: 'Closed' },
];

// The state folders and the counter of each.
export const STATE_COUNTERS: Record<string, keyof Repo> = {
  unrefined: 'unrefined_task_count',
  'auto-refined': 'auto_refined_task_count',
  refined: 'refined_task_count',
  later: 'later_task_count',
  built: 'built_task_count',
  checked: 'checked_task_count',
  'ux-issues': 'usability_issue_count',
  closed: 'closed_task_count',
};

const ROADMAP_COUNTERS: Record<string, keyof Repo> = { now: 'now_task_count', next: 'next_task_count' };
const READINESS_VALUES = new Set(['unrefined', 'auto-refined', 'refined', 'built', 'checked']);

export interface BoardColumn {
  key: string;
  label: string;
  cards: TaskEntry[];
}

// Closed as the watcher counts it: in the closed folder, or marked closed in the file.
export function isClosed(t: TaskEntry): boolean {
  return t.subdirectory === 'closed' || t.readiness === 'closed' || t.roadmap === 'closed';
}

// The state a task is counted under: its folder, or closed.
export function stateOf(t: TaskEntry): string {
  if (isClosed(t)) return 'closed';
  const s = t.subdirectory ?? '';
  return s in STATE_COUNTERS ? s : 'unrefined';
}

function roadmapColumnOf(t: TaskEntry): string {
  if (isClosed(t)) return 'closed';
  return t.roadmap === 'next' || t.roadmap === 'later' ? t.roadmap : 'now';
}

export function columnOf(t: TaskEntry, mode: BoardMode): string {
  return mode === 'readiness' ? stateOf(t) : roadmapColumnOf(t);
}

// Oldest first; ties by name so the order never jumps between refreshes.
function byAge(a: TaskEntry, b: TaskEntry): number {
  return (a.modified_time ?? 0) - (b.modified_time ?? 0) || a.name.localeCompare(b.name);
}

export function boardColumns(items: TaskEntry[], mode: BoardMode, showClosed: boolean, labels: LabelMode = 'state'): BoardColumn[] {
  const defs = (mode === 'readiness' ? READINESS : ROADMAP).filter((d) => showClosed || d.key !== 'closed');
  const columns = defs.map((d) => ({
    key: d.key,
    label: mode === 'readiness' && labels === 'task' ? d.taskLabel : d.label,
    cards: [] as TaskEntry[],
  }));
  const byKey = new Map(columns.map((c) => [c.key, c]));
  for (const t of items) byKey.get(columnOf(t, mode))?.cards.push(t);
  for (const c of columns) c.cards.sort(byAge);
  return columns;
}

// Where a task is counted: its state and, while open, its roadmap.
export interface Placement {
  state: string;
  roadmap?: string;
}

// A task the page knows only by its path (an editor opened elsewhere): counted as unrefined.
export const UNKNOWN_PLACE: Placement = { state: 'unrefined' };
export const CLOSED_PLACE: Placement = { state: 'closed' };

export function placementOf(t: TaskEntry): Placement {
  return { state: stateOf(t), roadmap: t.roadmap };
}

const inPending = (state: string) => state !== 'closed' && state !== 'ux-issues';
// The roadmap counters count open tasks of the inbox only.
const roadmapCounter = (p: Placement) => (inPending(p.state) && p.roadmap ? ROADMAP_COUNTERS[p.roadmap] : undefined);

// The counter changes of a task leaving one place for another.
export function placementDeltas(from: Placement, to: Placement): CounterDeltas {
  const d: CounterDeltas = {};
  const add = (key: keyof Repo | undefined, n: number) => {
    if (!key) return;
    const v = (d[key] ?? 0) + n;
    if (v === 0) delete d[key];
    else d[key] = v;
  };
  add(STATE_COUNTERS[from.state], -1);
  add(STATE_COUNTERS[to.state], 1);
  if (inPending(from.state)) add('pending_task_count', -1);
  if (inPending(to.state)) add('pending_task_count', 1);
  add(roadmapCounter(from), -1);
  add(roadmapCounter(to), 1);
  return d;
}

// Deleting moves a task to closed; the board knows where it was, elsewhere it counts as unrefined.
export function deleteDeltas(task: TaskEntry | null): CounterDeltas {
  return placementDeltas(task ? placementOf(task) : UNKNOWN_PLACE, CLOSED_PLACE);
}

export interface PlannedMove {
  request: { task_path: string; target_subdirectory: string; readiness?: string; roadmap?: string };
  next: TaskEntry; // the card as it shows until the board is read again
  deltas: CounterDeltas;
}

// A card dropped on a column: the request, the card's new look and the counter changes; null when
// the card is already in that column.
export function planMove(task: TaskEntry, column: string, mode: BoardMode): PlannedMove | null {
  if (columnOf(task, mode) === column) return null;
  const from = placementOf(task);
  const wasClosed = from.state === 'closed';
  const request: PlannedMove['request'] = { task_path: task.path, target_subdirectory: column };
  let next: TaskEntry;
  if (mode === 'readiness') {
    request.readiness = column;
    // A task closed through its roadmap would stay in the closed folder: it reopens for now.
    const roadmap = wasClosed && column !== 'closed' && task.roadmap === 'closed' ? 'now' : undefined;
    if (roadmap) request.roadmap = roadmap;
    next = {
      ...task,
      subdirectory: column,
      readiness: READINESS_VALUES.has(column) || column === 'closed' ? column : task.readiness,
      roadmap: roadmap ?? task.roadmap,
    };
  } else if (wasClosed) {
    // Reopened on the roadmap board: back to the readiness it had, unrefined when it had none.
    const readiness = task.readiness && READINESS_VALUES.has(task.readiness) ? task.readiness : 'unrefined';
    request.target_subdirectory = readiness;
    request.readiness = readiness;
    request.roadmap = column;
    next = { ...task, subdirectory: readiness, readiness, roadmap: column };
  } else {
    request.target_subdirectory = stateOf(task);
    request.roadmap = column;
    next = { ...task, roadmap: column, subdirectory: column === 'closed' ? 'closed' : task.subdirectory };
  }
  return { request, next, deltas: placementDeltas(from, placementOf(next)) };
}

// The neighbouring column in the board's order, for moving a card by keyboard; null at the ends.
export function neighbourColumn(columns: BoardColumn[], current: string, step: -1 | 1): string | null {
  const i = columns.findIndex((c) => c.key === current);
  if (i < 0) return null;
  return columns[i + step]?.key ?? null;
}

// The cards of the review queue: built tasks.
export function builtTasks(items: TaskEntry[]): TaskEntry[] {
  return items.filter((t) => !isClosed(t) && (t.subdirectory === 'built' || t.readiness === 'built')).sort(byAge);
}

// Only text files open in the editor; folders and other files open in their own program.
export function isEditable(item: { name: string; is_dir?: boolean }): boolean {
  return !item.is_dir && /\.(md|markdown|txt)$/i.test(item.name);
}

export function cardTooltip(t: TaskEntry, mode: BoardMode): string {
  const lines = [t.name];
  if (t.done_when) lines.push(`Done when: ${t.done_when}`);
  if (mode === 'readiness') lines.push(`Roadmap: ${t.roadmap ?? 'now'}`);
  else lines.push(`Readiness: ${t.readiness ?? 'unrefined'}`);
  return lines.join('\n');
}
