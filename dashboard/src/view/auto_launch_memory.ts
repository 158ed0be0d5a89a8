// The workspaces auto-launch opened today, so a reload or a second window does not open them again.
export interface DayStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const KEY = 'ostrel.autoLaunchedToday';

const dayOf = (now: Date) => `${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()}`;

function read(store: DayStore, now: Date): string[] {
  try {
    const saved = JSON.parse(store.getItem(KEY) ?? 'null') as { day?: string; targets?: unknown } | null;
    return saved?.day === dayOf(now) && Array.isArray(saved.targets) ? saved.targets.filter((t) => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

// The targets not launched yet today.
export function notLaunchedToday(targets: string[], store: DayStore, now = new Date()): string[] {
  const done = new Set(read(store, now));
  return targets.filter((t) => !done.has(t));
}

export function rememberLaunched(targets: string[], store: DayStore, now = new Date()) {
  const all = [...new Set([...read(store, now), ...targets])];
  try {
    store.setItem(KEY, JSON.stringify({ day: dayOf(now), targets: all }));
  } catch {
    // A full or blocked storage only means the countdown may come again.
  }
}
