// Parts the first screen never draws (dialogs, panels, menus, a row's task board) load when first
// shown, which keeps them out of the script the first screen waits for. Once the first snapshot
// is drawn they are fetched while the page is idle, so showing one later does not wait either.
import { defineAsyncComponent, type Component } from 'vue';

const loaders: (() => Promise<unknown>)[] = [];

function later<T extends Component>(load: () => Promise<{ default: T }>) {
  loaders.push(load);
  return defineAsyncComponent(load);
}

export const ActivityLogPanel = later(() => import('./ActivityLogPanel.vue'));
export const AddExistingDialog = later(() => import('./AddExistingDialog.vue'));
export const AddTaskDialog = later(() => import('./AddTaskDialog.vue'));
export const AutoLaunchDialog = later(() => import('./AutoLaunchDialog.vue'));
export const BroadcastDialog = later(() => import('./BroadcastDialog.vue'));
export const ColumnsMenu = later(() => import('./ColumnsMenu.vue'));
export const CreateWorkspacePanel = later(() => import('./CreateWorkspacePanel.vue'));
export const DevPanel = later(() => import('./DevPanel.vue'));
export const FeedbackForm = later(() => import('./settings/FeedbackForm.vue'));
export const FlagsDock = later(() => import('./FlagsDock.vue'));
export const HistoryPanel = later(() => import('./HistoryPanel.vue'));
export const InboxItemMenu = later(() => import('./InboxItemMenu.vue'));
export const ItemMenu = later(() => import('./ItemMenu.vue'));
export const ProjectMenu = later(() => import('./ProjectMenu.vue'));
export const ReviewQueue = later(() => import('./ReviewQueue.vue'));
export const ScanDialog = later(() => import('./ScanDialog.vue'));
export const ShortcutOverlay = later(() => import('./ShortcutOverlay.vue'));
export const TaskBoard = later(() => import('./TaskBoard.vue'));
export const TaskEditor = later(() => import('./TaskEditor.vue'));
export const UsabilityPanel = later(() => import('./UsabilityPanel.vue'));

let fetched = false;
export function prefetchLaterParts(): void {
  if (fetched) return;
  fetched = true;
  const fetchAll = () => {
    for (const load of loaders) load().catch(() => {});
  };
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(fetchAll, { timeout: 2000 });
  else setTimeout(fetchAll, 300);
}
