// The task list of one project while the component lives: asked for when it mounts and again
// shortly after the project's record changes (each snapshot brings a new one). Null until the
// first list arrives. Panels change the list in place to show a move or delete before the watcher
// answers; the next list read replaces it.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue';
import { loadProjectTasks, onProjectTasks } from '../actions/tasks';
import type { Repo, TaskEntry } from '../api/records';
import { useApp } from '../app_context';

const REFRESH_DELAY_MS = 300;

export function useProjectTasks(repo: () => Repo) {
  const app = useApp();
  const items = ref<TaskEntry[] | null>(null);
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  const load = () => loadProjectTasks(app, repo().path);
  const reloadSoon = () => {
    clearTimeout(refreshTimer);
    refreshTimer = setTimeout(load, REFRESH_DELAY_MS);
  };
  const off = onProjectTasks(app, () => repo().path, (list) => (items.value = list));
  watch(repo, reloadSoon);
  onMounted(load);
  onBeforeUnmount(() => {
    off();
    clearTimeout(refreshTimer);
  });
  return { items, reload: reloadSoon };
}
