// Keeps the root element's "<mode>-mode" class in step with the preference and the system.
export type ColourMode = 'system' | 'dark' | 'light';

export function resolveMode(mode: ColourMode, prefersDark: boolean | null): 'dark' | 'light' {
  if (mode !== 'system') return mode;
  return prefersDark ? 'dark' : 'light';
}

export function applyColourMode(mode: ColourMode): void {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const resolved = resolveMode(mode, query ? query.matches : null);
  const root = document.documentElement.classList;
  root.remove('dark-mode', 'light-mode');
  root.add(`${resolved}-mode`);
}

export function followSystemScheme(getMode: () => ColourMode): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  const onChange = () => applyColourMode(getMode());
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
