// The page's keyboard shortcuts: which action a key press asks for, and the overlay's list.
import { DASHBOARD_MODES, type DashboardMode } from '../stores/prefs';

export type ShortcutAction = 'cycle-mode' | 'focus-search' | 'search-everything' | 'overlay' | 'add-task' | 'history' | 'stats' | 'escape';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// `typing`: the focus is in a text field, where letters are text and not shortcuts.
export function shortcutAction(e: KeyPress, typing: boolean): ShortcutAction | null {
  const command = e.ctrlKey || e.metaKey;
  if (command && e.shiftKey && e.key.toLowerCase() === 'd') return 'cycle-mode';
  if (command && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'f') return typing ? null : 'focus-search';
  if (e.key === 'Escape') return 'escape';
  if (typing) return null;
  if (e.key === '?') return 'overlay';
  if (command || e.altKey) return null;
  if (e.key === '/') return 'search-everything';
  if (e.key === 't' || e.key === 'F1') return 'add-task';
  if (e.key === 'h') return 'history';
  if (e.key === 's') return 'stats';
  return null;
}

export function nextMode(mode: DashboardMode): DashboardMode {
  return DASHBOARD_MODES[(DASHBOARD_MODES.indexOf(mode) + 1) % DASHBOARD_MODES.length];
}

// What Escape closes, first match wins.
export type EscapeTarget = 'add-task' | 'overlay' | 'history' | 'stats' | 'settings' | 'search' | null;

export function escapeTarget(s: { addTaskOpen: boolean; overlayOpen: boolean; historyOpen?: boolean; onStats: boolean; onSettings: boolean; searchFocused: boolean }): EscapeTarget {
  if (s.addTaskOpen) return 'add-task';
  if (s.overlayOpen) return 'overlay';
  if (s.historyOpen) return 'history';
  if (s.onStats) return 'stats';
  if (s.onSettings) return 'settings';
  if (s.searchFocused) return 'search';
  return null;
}

export const SHORTCUT_LIST: { keys: string[]; label: string }[] = [
  { keys: ['?'], label: 'Show this help' },
  { keys: ['Cmd+F'], label: 'Focus search' },
  { keys: ['/'], label: 'Search every project and task' },
  { keys: ['Escape'], label: 'Clear search / close panels' },
  { keys: ['t', 'F1'], label: 'Add task to any project' },
  { keys: ['Ctrl+Opt+T'], label: 'Add task (global, any app)' },
  { keys: ['h'], label: 'Toggle history panel' },
  { keys: ['s'], label: 'Toggle stats panel' },
  { keys: ['v'], label: 'Voice input (in add task)' },
  { keys: ['Ctrl/Cmd+Shift+D'], label: 'Cycle dashboard modes' },
];

export function isTypingTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable) return true;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return !['checkbox', 'radio', 'button', 'submit', 'range'].includes(el.type);
  return false;
}
