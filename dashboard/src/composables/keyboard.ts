// The page-wide shortcuts, listened for on the window while the root layout lives.
import { onBeforeUnmount, onMounted } from 'vue';
import { useRoute, useRouter } from 'vue-router';
import { useApp } from '../app_context';
import { escapeTarget, isTypingTarget, nextMode, shortcutAction } from '../view/shortcuts';

export function useKeyboard() {
  const { ui, prefs } = useApp();
  const router = useRouter();
  const route = useRoute();
  const searchField = () => document.querySelector<HTMLInputElement>('[data-shortcut="search"]');

  function onKey(e: KeyboardEvent) {
    if (e.defaultPrevented) return;
    // The overlay closes on any key, and that key does nothing else.
    if (ui.shortcutsOpen && !(e.ctrlKey || e.metaKey || e.altKey) && e.key !== 'Shift') {
      ui.shortcutsOpen = false;
      e.preventDefault();
      return;
    }
    const action = shortcutAction(e, isTypingTarget(e.target));
    if (!action) return;
    // A dialog of its own (scan, add existing, auto-launch) keeps the page behind it still.
    const otherDialog = ui.scanOpen !== null || ui.scanFound !== null || ui.addExistingOpen || ui.autoLaunch !== null || ui.broadcastOpen;
    if (otherDialog && action !== 'cycle-mode') return;
    switch (action) {
      case 'cycle-mode':
        prefs.dashboardMode = nextMode(prefs.dashboardMode);
        break;
      case 'focus-search': {
        const field = searchField();
        if (!field) return;
        field.focus();
        field.select();
        break;
      }
      case 'search-everything': {
        const field = document.querySelector<HTMLInputElement>('[data-shortcut="search-everything"]');
        if (!field) return;
        field.focus();
        field.select();
        break;
      }
      case 'overlay':
        ui.shortcutsOpen = true;
        break;
      case 'add-task':
        if (ui.addTaskOpen) return;
        ui.addTaskOpen = true;
        break;
      case 'history':
        prefs.timelineOpen = !prefs.timelineOpen;
        break;
      case 'stats':
        void router.push(route.path === '/stats' ? '/' : '/stats');
        break;
      case 'escape':
        if (!escape()) return;
        break;
    }
    e.preventDefault();
  }

  // Answers whether Escape closed something.
  function escape(): boolean {
    const field = searchField();
    const target = escapeTarget({
      addTaskOpen: ui.addTaskOpen,
      overlayOpen: ui.shortcutsOpen,
      historyOpen: prefs.timelineOpen,
      onStats: route.path === '/stats',
      onSettings: route.path === '/settings',
      searchFocused: field !== null && document.activeElement === field,
    });
    switch (target) {
      case 'add-task':
        ui.addTaskOpen = false;
        ui.addTaskPath = null;
        return true;
      case 'overlay':
        ui.shortcutsOpen = false;
        return true;
      case 'history':
        prefs.timelineOpen = false;
        return true;
      case 'stats':
      case 'settings':
        void router.push('/');
        return true;
      case 'search':
        prefs.searchQuery = '';
        field?.blur();
        return true;
      default:
        return false;
    }
  }

  onMounted(() => window.addEventListener('keydown', onKey));
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey));
}
