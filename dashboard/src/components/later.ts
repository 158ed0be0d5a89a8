// Parts the first screen never draws (dialogs, panels, menus, a row's task board) load when first
// shown, which keeps them out of the script the first screen waits for. Once the first snapshot
// is drawn they are fetched while the page is idle, so showing one later does not wait either.
import { defineAsyncComponent } from 'vue';

const loaders = {
  ActivityLogPanel: () => import('./ActivityLogPanel.vue'),
  AddExistingDialog: () => import('./AddExistingDialog.vue'),
  AddTaskDialog: () => import('./AddTaskDialog.vue'),
  AutoLaunchDialog: () => import('./AutoLaunchDialog.vue'),
  BroadcastDialog: () => import('./BroadcastDialog.vue'),
  ColumnsMenu: () => import('./ColumnsMenu.vue'),
  CreateWorkspacePanel: () => import('./CreateWorkspacePanel.vue'),
  DevPanel: () => import('./DevPanel.vue'),
  FeedbackForm: () => import('./settings/FeedbackForm.vue'),
  FlagsDock: () => import('./FlagsDock.vue'),
  HistoryPanel: () => import('./HistoryPanel.vue'),
  InboxItemMenu: () => import('./InboxItemMenu.vue'),
  ItemMenu: () => import('./ItemMenu.vue'),
  ProjectMenu: () => import('./ProjectMenu.vue'),
  ReviewQueue: () => import('./ReviewQueue.vue'),
  ScanDialog: () => import('./ScanDialog.vue'),
  ShortcutOverlay: () => import('./ShortcutOverlay.vue'),
  TaskBoard: () => import('./TaskBoard.vue'),
  TaskEditor: () => import('./TaskEditor.vue'),
  UsabilityPanel: () => import('./UsabilityPanel.vue'),
};

export const ActivityLogPanel = defineAsyncComponent(loaders.ActivityLogPanel);
export const AddExistingDialog = defineAsyncComponent(loaders.AddExistingDialog);
export const AddTaskDialog = defineAsyncComponent(loaders.AddTaskDialog);
export const AutoLaunchDialog = defineAsyncComponent(loaders.AutoLaunchDialog);
export const BroadcastDialog = defineAsyncComponent(loaders.BroadcastDialog);
export const ColumnsMenu = defineAsyncComponent(loaders.ColumnsMenu);
export const CreateWorkspacePanel = defineAsyncComponent(loaders.CreateWorkspacePanel);
export const DevPanel = defineAsyncComponent(loaders.DevPanel);
export const FeedbackForm = defineAsyncComponent(loaders.FeedbackForm);
export const FlagsDock = defineAsyncComponent(loaders.FlagsDock);
export const HistoryPanel = defineAsyncComponent(loaders.HistoryPanel);
export const InboxItemMenu = defineAsyncComponent(loaders.InboxItemMenu);
export const ItemMenu = defineAsyncComponent(loaders.ItemMenu);
export const ProjectMenu = defineAsyncComponent(loaders.ProjectMenu);
export const ReviewQueue = defineAsyncComponent(loaders.ReviewQueue);
export const ScanDialog = defineAsyncComponent(loaders.ScanDialog);
export const ShortcutOverlay = defineAsyncComponent(loaders.ShortcutOverlay);
export const TaskBoard = defineAsyncComponent(loaders.TaskBoard);
export const TaskEditor = defineAsyncComponent(loaders.TaskEditor);
export const UsabilityPanel = defineAsyncComponent(loaders.UsabilityPanel);

let fetched = false;
export function prefetchLaterParts(): void {
  if (fetched) return;
  fetched = true;
  const fetchAll = () => {
    for (const load of Object.values(loaders)) load().catch(() => {});
  };
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(fetchAll, { timeout: 2000 });
  else setTimeout(fetchAll, 300);
}
