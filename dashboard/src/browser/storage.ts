// Local-storage access that never throws: a missing store, a read error or unparsable text gives
// the default, and a failed write is ignored.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function defaultStore(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

let store: KeyValueStore | null | undefined;

export function useStore(s: KeyValueStore | null): void {
  store = s;
}

function current(): KeyValueStore | null {
  if (store === undefined) store = defaultStore();
  return store;
}

export function readRaw(key: string): string | null {
  try {
    return current()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeRaw(key: string, value: string): void {
  try {
    current()?.setItem(key, value);
  } catch {
    /* storage full or blocked: the preference lasts this page load only */
  }
}

export function removeKey(key: string): void {
  try {
    current()?.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function readJson<T>(key: string, fallback: T, valid?: (v: unknown) => boolean): T {
  const raw = readRaw(key);
  if (raw === null) return fallback;
  try {
    const value = JSON.parse(raw) as unknown;
    if (valid && !valid(value)) return fallback;
    return value as T;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeRaw(key, JSON.stringify(value));
}

export const isBool = (v: unknown) => typeof v === 'boolean';
export const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
export const isString = (v: unknown) => typeof v === 'string';
export const isStringList = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === 'string');
export const isObject = (v: unknown) => typeof v === 'object' && v !== null && !Array.isArray(v);
export const oneOf =
  (...values: unknown[]) =>
  (v: unknown) =>
    values.includes(v);
