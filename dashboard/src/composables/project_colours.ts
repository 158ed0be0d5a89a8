// The brand colours found in a project, asked for when the component mounts. Null until the
// answer arrives; `onArrival` sees the first answer, later ones are ignored.
import { onBeforeUnmount, onMounted, ref } from 'vue';
import { detectProjectColours, onProjectColours } from '../actions/workspaces';
import { useApp } from '../app_context';

export function useProjectColours(projectPath: () => string, onArrival: (colours: string[]) => void) {
  const app = useApp();
  const colours = ref<string[] | null>(null);
  const off = onProjectColours(app, projectPath, (list) => {
    if (colours.value !== null) return;
    colours.value = list;
    onArrival(list);
  });
  onMounted(() => detectProjectColours(app, projectPath()));
  onBeforeUnmount(off);
  return colours;
}
