// What the page's panels and dialogs show that comes neither from preferences nor from the
// snapshots: open dialogs, opened rows, the item being dragged, and the statuses pushed by the
// watcher's background work.
import { reactive } from 'vue';
import type { ReplyOf, ScanProgress } from '../api/messages';
import type { AutoRefineStatus, DesktopRebuildStatus, ProjectCandidate, PromptExecution } from '../api/records';

// What a scan found that Ostrel does not list yet, waiting for the user to choose.
export interface ScanFound {
  found: ProjectCandidate[];
  machine: boolean;
  folder: string;
  cutShort: boolean; // the machine scan stopped at its depth, count or time limit
}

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
    // Folders a running machine scan has looked at, from its progress pushes.
    scanFolders: null as number | null,
    // Header dialogs and panels any shortcut, shell event or page may open.
    newProjectOpen: false,
    addExistingOpen: false,
    addExistingBusy: false,
    scanOpen: null as null | 'folder' | 'machine',
    scanBusy: false,
    scanFound: null as ScanFound | null,
    shortcutsOpen: false,
    timelineLoading: null as 'first' | 'more' | null,
    broadcastOpen: false,
    editorAvailable: null as boolean | null,
    // The watcher's first scan, while it runs.
    firstScan: null as ScanProgress | null,
    // A task chosen in the search: its row's board focuses the card once it has listed it.
    revealTask: null as { repoPath: string; taskPath: string } | null,
  });
}

export type UiState = ReturnType<typeof createUiState>;
