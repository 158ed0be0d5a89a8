// Keeps `ui.dragging` saying which kind of item is being dragged anywhere on the page, so drop
// targets can show themselves while it lasts.
import { onBeforeUnmount } from 'vue';
import { useApp } from '../app_context';
import { INBOX_ITEM, REMINDER_ITEM, TASK_ITEM } from '../view/drag';

export function useDragTracking(): void {
  const { ui } = useApp();
  function onDragStart(e: DragEvent) {
    const types = [...(e.dataTransfer?.types ?? [])];
    if (types.includes(INBOX_ITEM)) ui.dragging = 'inbox';
    else if (types.includes(REMINDER_ITEM)) ui.dragging = 'reminder';
    else if (types.includes(TASK_ITEM)) ui.dragging = 'task';
  }
  function onDragEnd() {
    ui.dragging = null;
  }
  document.addEventListener('dragstart', onDragStart);
  document.addEventListener('dragend', onDragEnd);
  document.addEventListener('drop', onDragEnd);
  onBeforeUnmount(() => {
    document.removeEventListener('dragstart', onDragStart);
    document.removeEventListener('dragend', onDragEnd);
    document.removeEventListener('drop', onDragEnd);
  });
}
