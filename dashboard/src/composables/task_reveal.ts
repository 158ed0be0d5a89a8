// A task chosen in the search: once the board of its row has listed it, the card is shown (closed
// cards too), scrolled to and focused; Enter then opens it as on any card.
import { nextTick, watch, type Ref } from 'vue';
import type { TaskEntry } from '../api/records';
import { useApp } from '../app_context';

export function useTaskReveal(repoPath: () => string, items: Ref<TaskEntry[] | null>, board: Ref<HTMLElement | null>, showClosed: Ref<boolean>) {
  const app = useApp();
  watch(
    [() => app.ui.revealTask, items],
    async () => {
      const target = app.ui.revealTask;
      if (!target || target.repoPath !== repoPath() || !items.value) return;
      app.ui.revealTask = null;
      const task = items.value.find((t) => t.path === target.taskPath);
      if (!task) {
        app.toasts.show({ title: 'Task not found', message: 'It was moved or removed since the search.' });
        return;
      }
      if ([task.subdirectory, task.readiness, task.roadmap].includes('closed')) showClosed.value = true;
      await nextTick();
      const card = board.value?.querySelector<HTMLElement>(`[data-path="${CSS.escape(task.path)}"]`);
      card?.scrollIntoView({ block: 'center' });
      card?.focus();
    },
    { immediate: true },
  );
}
