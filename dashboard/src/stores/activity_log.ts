import { reactive } from 'vue';

export type LogType = 'connect' | 'disconnect' | 'update' | 'move' | 'error' | 'startup' | 'project';

export interface LogEntry {
  id: number;
  time: string;
  type: LogType;
  message: string;
}

export const LOG_LIMIT = 200;

export function clockText(d: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function createActivityLog(now: () => Date = () => new Date()) {
  const entries = reactive<LogEntry[]>([]);
  let nextId = 1;
  function log(type: LogType, message: string) {
    entries.unshift({ id: nextId++, time: clockText(now()), type, message });
    if (entries.length > LOG_LIMIT) entries.splice(LOG_LIMIT);
  }
  function clear() {
    entries.splice(0);
  }
  return { entries, log, clear };
}

export type ActivityLog = ReturnType<typeof createActivityLog>;
