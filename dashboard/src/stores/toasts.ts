// Toasts: a title with an optional message, in up to three variants picked by the dashboard mode.
import { reactive } from 'vue';
import type { DashboardMode } from './prefs';

export interface ToastText {
  title: string;
  message?: string;
}

export interface ToastInput {
  title?: string;
  message?: string;
  minimal?: ToastText;
  normal?: ToastText;
  verbose?: ToastText;
  duration?: number;
  action?: { label: string; run: () => void };
  priority?: 'low' | 'high';
}

export interface Toast {
  id: number;
  text: ToastText;
  duration: number;
  action?: { label: string; run: () => void };
  priority: 'low' | 'high';
  leaving: boolean;
}

export const DEFAULT_TOAST_MS = 5000;

// The text to show for `input` in `mode`, or null when the toast has no text at all.
export function pickToastText(input: ToastInput, mode: DashboardMode): ToastText | null {
  const minimal = input.minimal;
  const verbose = input.verbose;
  let normal = input.normal;
  if (!minimal && !normal && !verbose && input.title !== undefined) {
    normal = { title: input.title, message: input.message };
  }
  if (!minimal && !normal && !verbose) return null;
  normal ??= verbose;
  switch (mode) {
    case 'dev':
      return verbose ?? normal ?? minimal ?? null;
    case 'usability-testing':
      if (input.priority === 'high') return normal ?? minimal ?? null;
      return minimal ?? (normal ? { title: normal.title } : null);
    default:
      return normal ?? minimal ?? null;
  }
}

export interface ToastEnv {
  mode: () => DashboardMode;
  webNotifications: () => boolean;
  desktopNotifications: () => boolean;
  notify?: (title: string, body?: string) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
}

export function createToasts(env: ToastEnv) {
  const toasts = reactive<Toast[]>([]);
  let nextId = 1;
  const setTimer = env.setTimer ?? ((fn, ms) => setTimeout(fn, ms));

  function dismiss(id: number) {
    const t = toasts.find((x) => x.id === id);
    if (!t || t.leaving) return;
    t.leaving = true;
    setTimer(() => {
      const i = toasts.findIndex((x) => x.id === id);
      if (i >= 0) toasts.splice(i, 1);
    }, 300);
  }

  function show(input: ToastInput): number | null {
    const text = pickToastText(input, env.mode());
    if (!text) return null;
    const priority = input.priority ?? 'low';
    if (priority === 'high' && env.desktopNotifications()) env.notify?.(text.title, text.message);
    if (!env.webNotifications()) return null;
    const toast: Toast = {
      id: nextId++,
      text,
      duration: input.duration ?? DEFAULT_TOAST_MS,
      action: input.action,
      priority,
      leaving: false,
    };
    toasts.push(toast);
    if (toast.duration > 0) setTimer(() => dismiss(toast.id), toast.duration);
    return toast.id;
  }

  return { toasts, show, dismiss };
}

export type Toasts = ReturnType<typeof createToasts>;
