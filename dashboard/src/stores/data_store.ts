// The shared data store: replaced whole by every snapshot, with optimistic edits in between.
import { computed, reactive, shallowRef, toRaw } from 'vue';
import { totals } from '../view/aggregates';
import type { ConnectorItem, FolderEntry, GmailItem, InboxEntry, MemoryProcess, NotionItem, Project, Reminder, Repo } from '../api/records';

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function normalisePath(p: string): string {
  return p.replace(/\/+$/, '').toLowerCase();
}

export type CounterDeltas = Partial<Record<keyof Repo, number>>;

// A copy of the repo with each counter moved by its delta, never below zero.
export function applyDeltas(repo: Repo, deltas: CounterDeltas): Repo {
  const next: Repo = { ...repo };
  for (const [field, delta] of Object.entries(deltas)) {
    const current = typeof repo[field] === 'number' ? (repo[field] as number) : 0;
    next[field] = Math.max(0, current + (delta ?? 0));
  }
  return next;
}

export function repoPaths(projects: Project[]): Set<string> {
  const paths = new Set<string>();
  for (const p of projects) for (const r of list<Repo>(p.repos)) paths.add(r.path);
  return paths;
}

// Repositories of `projects` whose paths were not in `previous`; none when `previous` is empty
// (the first snapshot seeds the set).
export function newRepos(previous: Set<string>, projects: Project[]): Repo[] {
  if (previous.size === 0) return [];
  const found: Repo[] = [];
  for (const p of projects) for (const r of list<Repo>(p.repos)) if (!previous.has(r.path)) found.push(r);
  return found;
}

function historyByPath(projects: Project[]): Map<string, Repo['task_history']> {
  const history = new Map<string, Repo['task_history']>();
  for (const p of projects) for (const r of p.repos) history.set(r.path, r.task_history);
  return history;
}

export function createDataStore() {
  const projects = shallowRef<Project[]>([]);
  // Worked out once per snapshot, however many views show them.
  const projectTotals = computed(() => totals(projects.value));
  const lists = reactive({
    inbox: [] as InboxEntry[],
    desktop: [] as FolderEntry[],
    spotlight: [] as ConnectorItem[],
    // The items of the connectors without a list of their own (photos, plug-ins), by name.
    connectorItems: {} as Record<string, ConnectorItem[]>,
    notion: [] as NotionItem[],
    gmail: [] as GmailItem[],
    reminders: [] as Reminder[],
  });
  const meta = reactive({
    lastUpdated: null as string | null,
    pausedReminders: true,
    pausedInboxRouting: true,
    reminderCount: 0,
    // Why a configuration file could not be read; empty when every one reads.
    configError: '',
    memoryStats: [] as MemoryProcess[],
    systemFreePct: null as number | null,
  });
  // The projects of the last snapshot seen by detectNewRepos; their paths are gathered only when
  // the next one arrives, which keeps that work off the first snapshot's way to the screen.
  let seen: Project[] | null = null;

  // Snapshots are read leniently: a field of the wrong shape gives its default, not a broken page.
  function replaceAll(snap: Record<string, unknown>) {
    // The page asks for task_history only when it changed: a repository sent without it keeps the
    // list it had. A snapshot is parsed for this store alone, so its repositories are completed in
    // place: copying thousands of them would cost more than the rest of the ingest. Before the
    // first snapshot there is no list to keep, and a missing one reads as empty.
    const previous = projects.value;
    let history: Map<string, Repo['task_history']> | null = null;
    const next = list<Project>(snap.projects).map((p) => (Array.isArray(p.repos) ? p : { ...p, repos: [] }));
    if (previous.length > 0)
      for (const p of next)
        for (const r of p.repos) {
          if ('task_history' in r) continue;
          history ??= historyByPath(previous);
          r.task_history = history.get(r.path) ?? [];
        }
    projects.value = next;
    lists.inbox = list(snap.inbox);
    lists.desktop = list(snap.desktop);
    lists.spotlight = list(snap.spotlight);
    const byName = snap.connector_items;
    lists.connectorItems = {};
    if (byName && typeof byName === 'object' && !Array.isArray(byName)) {
      for (const [name, items] of Object.entries(byName as Record<string, unknown>)) lists.connectorItems[name] = list<ConnectorItem>(items);
    }
    lists.notion = list(snap.notion);
    lists.gmail = list(snap.gmail);
    lists.reminders = list(snap.reminders);
    meta.lastUpdated = typeof snap.timestamp === 'string' ? snap.timestamp : null;
    if (typeof snap.paused_reminders === 'boolean') meta.pausedReminders = snap.paused_reminders;
    if (typeof snap.paused_inbox_routing === 'boolean') meta.pausedInboxRouting = snap.paused_inbox_routing;
    if (typeof snap.reminder_count === 'number') meta.reminderCount = snap.reminder_count;
    meta.configError = typeof snap.config_error === 'string' ? snap.config_error : '';
    const mem = snap.memory_stats;
    if (Array.isArray(mem)) {
      meta.memoryStats = mem as MemoryProcess[];
    } else if (mem && typeof mem === 'object') {
      const m = mem as Record<string, unknown>;
      meta.memoryStats = list(m.processes);
      meta.systemFreePct = typeof m.system_free_pct === 'number' ? m.system_free_pct : null;
    } else {
      meta.memoryStats = [];
    }
  }

  // Returns the repositories that were not in the previous snapshot.
  function detectNewRepos(snap: Record<string, unknown>): Repo[] {
    const incoming = list<Project>(snap.projects);
    const found = seen ? newRepos(repoPaths(seen), incoming) : [];
    seen = incoming;
    return found;
  }

  function setRemindersPaused(paused: boolean, count?: number) {
    meta.pausedReminders = paused;
    if (typeof count === 'number') meta.reminderCount = count;
  }

  function setInboxRoutingPaused(paused: boolean) {
    meta.pausedInboxRouting = paused;
  }

  // Returns what puts the item back where it was, for a move that failed; a snapshot that
  // replaced the list meanwhile is right as it is.
  function removeListItem<K extends 'inbox' | 'desktop'>(name: K, path: string): () => void {
    const before = toRaw(lists[name]);
    const after = (before as { path: string }[]).filter((i) => i.path !== path) as typeof before;
    lists[name] = after;
    return () => {
      if (toRaw(lists[name]) === after) lists[name] = before;
    };
  }
  const removeInboxItem = (path: string) => removeListItem('inbox', path);
  const removeDesktopItem = (path: string) => removeListItem('desktop', path);

  function adjustRepoTaskCount(path: string, deltas: CounterDeltas): boolean {
    const key = normalisePath(path);
    let hit = false;
    const next = projects.value.map((p) => {
      if (!p.repos.some((r) => normalisePath(r.path) === key)) return p;
      hit = true;
      return { ...p, repos: p.repos.map((r) => (normalisePath(r.path) === key ? applyDeltas(r, deltas) : r)) };
    });
    if (!hit) {
      console.warn('adjustRepoTaskCount: repo path not found: ' + path);
      return false;
    }
    projects.value = next;
    return true;
  }

  function findRepo(path: string): Repo | undefined {
    const key = normalisePath(path);
    for (const p of projects.value) for (const r of p.repos) if (normalisePath(r.path) === key) return r;
    return undefined;
  }

  return {
    projects,
    totals: projectTotals,
    lists,
    meta,
    replaceAll,
    detectNewRepos,
    setRemindersPaused,
    setInboxRoutingPaused,
    removeInboxItem,
    removeDesktopItem,
    adjustRepoTaskCount,
    findRepo,
  };
}

export type DataStore = ReturnType<typeof createDataStore>;
