// What the page's panels and dialogs show that comes neither from preferences nor from the
// snapshots: open dialogs, opened rows, the item being dragged, and the statuses pushed by the
// watcher's background work.
import { reactive } from 'vue';
import type { ReplyOf } from '../api/messages';
import type { AutoRefineStatus, DesktopRebuildStatus, PromptExecution } from '../api/records';

export type DragKind = 'inbox' | 'reminder' | 'task';

export function createUiState() {
  return reactive({
    addTaskOpen: false,
    addTaskPath: null as string | null,
    openRows: new Set<string>(),
    activityLogOpen: false,
    autoLaunch: null as string[] | null,
    dragging: null as DragKind | null,
    autoRefineStatus: {} as Partial<AutoRefineStatus>,
    desktopRebuildStatus: { state: 'idle' } as Partial<DesktopRebuildStatus>,
    promptExecutions: [] as Partial<PromptExecution>[],
    timeline: null as ReplyOf<'timeline'> | null,
    timelineLoading: null as 'first' | 'more' | null,
    broadcastOpen: false,
    editorAvailable: null as boolean | null,
  });
}

export type UiState = ReturnType<typeof createUiState>;
