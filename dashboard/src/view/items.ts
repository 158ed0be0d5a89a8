// Loose items waiting outside the projects: the primary inbox and the folder connectors.
import type { FolderEntry, Project, Repo } from '../api/records';

// The name as listed: without a trailing ".md".
export function itemLabel(name: string): string {
  return name.replace(/\.md$/i, '');
}

// The folder that holds a path.
export function parentFolder(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const i = trimmed.lastIndexOf('/');
  return i > 0 ? trimmed.slice(0, i) : '/';
}

// An exclusion pattern that matches exactly this name: the glob characters the watcher's
// matcher knows ("*", "?", "[") each stand in brackets, so excluding "a*b.md" hides only it.
export function exclusionPattern(name: string): string {
  return name.replace(/[*?[]/g, (c) => `[${c}]`);
}

export interface FolderGroup {
  id: string;
  label: string;
  items: FolderEntry[];
}

// Folder connector entries by connector, in the order the watcher lists them; excluded entries
// only when asked for.
export function folderGroups(entries: FolderEntry[], showExcluded: boolean): FolderGroup[] {
  const groups = new Map<string, FolderGroup>();
  for (const e of entries) {
    if (e.is_excluded && !showExcluded) continue;
    const id = e.connector_id || 'desktop';
    let g = groups.get(id);
    if (!g) groups.set(id, (g = { id, label: e.connector_label || (id === 'desktop' ? 'Desktop' : id), items: [] }));
    g.items.push(e);
  }
  return [...groups.values()];
}

// The repositories a "Move to…" list offers: the recently picked first, in their order, then the
// others by name; filtered by repository name.
export function moveTargets(projects: Project[], recent: string[], filter: string): Repo[] {
  const all = projects.flatMap((p) => p.repos);
  const q = filter.trim().toLowerCase();
  const shown = q ? all.filter((r) => r.repo_name.toLowerCase().includes(q)) : all;
  const rank = (r: Repo) => {
    const i = recent.indexOf(r.path);
    return i < 0 ? recent.length : i;
  };
  return [...shown].sort((a, b) => rank(a) - rank(b) || a.repo_name.localeCompare(b.repo_name));
}

// The recently picked list after picking `path`: it goes first, at most three kept.
export function pickRecent(recent: string[], path: string): string[] {
  return [path, ...recent.filter((p) => p !== path)].slice(0, 3);
}
