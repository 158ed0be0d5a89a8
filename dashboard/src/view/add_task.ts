// The add-task dialog's logic: the project picker's entries, the pasted image's limits, and the
// title and path of the task it sends.
import type { Project, Repo } from '../api/records';

export type PickerEntry =
  | { kind: 'repo'; repo: Repo; projectName: string; recent: boolean }
  | { kind: 'divider' }
  | { kind: 'new'; name: string };

// Every repository by name, the recently picked first (most recent first, then a divider);
// filtered by repository or project name; "new project" when no repository has the typed name.
export function pickerEntries(projects: Project[], query: string, recentPaths: string[]): PickerEntry[] {
  const q = query.trim().toLowerCase();
  const all = projects
    .flatMap((p) => (Array.isArray(p.repos) ? p.repos : []).map((repo) => ({ repo, projectName: p.project_name })))
    .filter(({ repo, projectName }) => !q || repo.repo_name.toLowerCase().includes(q) || (projectName ?? '').toLowerCase().includes(q))
    .sort((a, b) => a.repo.repo_name.localeCompare(b.repo.repo_name));
  const recent = recentPaths.map((path) => all.find((e) => e.repo.path === path)).filter((e) => e !== undefined);
  const rest = all.filter((e) => !recentPaths.includes(e.repo.path));
  const entries: PickerEntry[] = [
    ...recent.map((e) => ({ kind: 'repo' as const, ...e, recent: true })),
    ...(recent.length > 0 && rest.length > 0 ? [{ kind: 'divider' as const }] : []),
    ...rest.map((e) => ({ kind: 'repo' as const, ...e, recent: false })),
  ];
  const exact = projects.some((p) => (p.repos ?? []).some((r) => r.repo_name.toLowerCase() === q));
  if (q && !exact) entries.push({ kind: 'new', name: query.trim() });
  return entries;
}

// The picked path first; three at most.
export function rememberPick(recent: string[], path: string): string[] {
  return [path, ...recent.filter((p) => p !== path)].slice(0, 3);
}

export function screenshotTitle(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `Screenshot ${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

// Where the watcher will most likely write the task (it adds "-2" and so on when the name is taken).
export function expectedTaskPath(projectPath: string, title: string): string {
  return `${projectPath}/.in/${slug(title)}.md`;
}

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
// The largest message the watcher reads; a bigger one closes the connection.
export const WATCHER_MESSAGE_LIMIT = 32 * 1024 * 1024;

export type ImageKind = 'png' | 'jpg';

export function imageKind(mime: string): ImageKind | null {
  if (mime === 'image/png') return 'png';
  if (mime === 'image/jpeg' || mime === 'image/jpg') return 'jpg';
  return null;
}

// The request's size once encoded: base64 of the image, the text twice (title and body, with
// room for JSON escapes), and the envelope.
export function messageBytes(imageBytes: number, text: string): number {
  const textBytes = new TextEncoder().encode(text).length;
  return Math.ceil(imageBytes / 3) * 4 + textBytes * 2 * 2 + 1024;
}

export type Refusal = { title: string; message: string } | null;

export function imageRefusal(imageBytes: number): Refusal {
  return imageBytes > MAX_IMAGE_BYTES ? { title: 'Image too large', message: 'Maximum size is 10MB' } : null;
}

export function messageRefusal(imageBytes: number, text: string): Refusal {
  return messageBytes(imageBytes, text) > WATCHER_MESSAGE_LIMIT
    ? { title: 'Task too large', message: 'The text and image are over the 32 MB Ostrel accepts in one message' }
    : null;
}
