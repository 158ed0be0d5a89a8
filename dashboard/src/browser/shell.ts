// The desktop app's bridge. It exists only inside the app's window; in a browser every call here
// does nothing and the shell-only controls are hidden.

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  openUrl(url: string): Promise<unknown>;
  pickFolder(title: string): Promise<string | null>;
}

declare global {
  interface Window {
    __OSTREL__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | null {
  return typeof window !== 'undefined' && window.__OSTREL__ ? window.__OSTREL__ : null;
}

export function inDesktopShell(): boolean {
  return shellBridge() !== null;
}

export const SHELL_EVENTS = [
  'ostrel:add-task',
  'ostrel:new-project',
  'ostrel:add-existing-project',
  'ostrel:scan-projects',
  'ostrel:broadcast-prompt',
  'ostrel:settings',
  'ostrel:check-speed',
] as const;

export function listenShell(event: string, handler: () => void): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  try {
    return bridge.listen(event, () => handler());
  } catch {
    return () => {};
  }
}

// Only web addresses are opened from data; anything else (javascript:, file:, ...) is refused.
export function isWebUrl(url: unknown): url is string {
  // Most values are empty; checking the scheme first keeps the parser (and its exceptions) off
  // the rendering path.
  if (typeof url !== 'string' || !/^https?:\/\//i.test(url)) return false;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

export function openInBrowser(url = 'http://localhost:8765/'): void {
  if (!isWebUrl(url)) return;
  const bridge = shellBridge();
  if (bridge) {
    bridge.openUrl(url).catch(() => window.open(url, '_blank', 'noopener'));
  } else {
    window.open(url, '_blank', 'noopener');
  }
}

export async function pickFolder(title: string): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  try {
    return await bridge.pickFolder(title);
  } catch {
    return null;
  }
}
