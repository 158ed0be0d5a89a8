// User preferences kept in the browser's local storage.
import { reactive, watch } from 'vue';
import { COLUMN_IDS, defaultColumnVisibility } from '../view/columns';
import { FEATURE_FLAGS, defaultFlags, type Flags } from './flags';
import {
  isBool,
  isNumber,
  isObject,
  isString,
  isStringList,
  oneOf,
  readJson,
  readRaw,
  removeKey,
  writeJson,
  writeRaw,
} from '../browser/storage';

export interface SortState {
  column: string;
  direction: 'asc' | 'desc';
}
export const DEFAULT_SORT: SortState = { column: 'repo_name', direction: 'asc' };

export function loadSortState(): SortState {
  const v = readJson<unknown>('sortState', null);
  if (!isObject(v)) return { ...DEFAULT_SORT };
  const s = v as Record<string, unknown>;
  if (typeof s.column !== 'string' || !COLUMN_IDS.has(s.column)) return { ...DEFAULT_SORT };
  if (s.direction !== 'asc' && s.direction !== 'desc') return { ...DEFAULT_SORT };
  return { column: s.column, direction: s.direction };
}

// Older saved layouts: the blog column arrived visible, and the homepage/going-public columns
// were merged into "published".
export function loadColumnVisibility(): Record<string, boolean> {
  const defaults = defaultColumnVisibility();
  const stored = readJson<unknown>('columnVisibility', null);
  if (!isObject(stored)) return defaults;
  const s = stored as Record<string, unknown>;
  let changed = false;
  if (!('blog_url' in s)) {
    s.blog_url = true;
    changed = true;
  }
  if (s.homepage_url || s.going_public) {
    s.homepage_url = false;
    s.going_public = false;
    s.published = true;
    changed = true;
  }
  if (changed) writeJson('columnVisibility', s);
  const result = { ...defaults };
  for (const [k, v] of Object.entries(s)) if (typeof v === 'boolean') result[k] = v;
  result.repo_name = true;
  return result;
}

export function readAutoOpenLimit(): number | 'unlimited' {
  const v = readJson<unknown>('autoOpenLimit', 1);
  if (v === 'unlimited') return 'unlimited';
  const n = typeof v === 'string' ? Number(v) : v;
  return n === 1 || n === 2 || n === 3 || n === 5 ? n : 1;
}

export type DashboardMode = 'production' | 'dev' | 'usability-testing';
export const DASHBOARD_MODES: DashboardMode[] = ['production', 'dev', 'usability-testing'];

function loadFlags(): Flags {
  const flags = defaultFlags();
  for (const f of FEATURE_FLAGS) flags[f] = readJson(f, flags[f], isBool);
  return flags;
}

function loadPrefs() {
  // The legacy multi-filter key is dropped at every start.
  removeKey('readinessFilters');
  const bool = (key: string, d: boolean) => readJson(key, d, isBool);
  return {
    sortState: loadSortState(),
    columnVisibility: loadColumnVisibility(),
    recencyLevel: readJson('recencyLevel', 5, (v) => isNumber(v) && (v as number) >= 0 && (v as number) <= 5),
    searchQuery: readJson('searchQuery', '', isString),
    selectedTags: readJson<string[]>('selectedTags', [], isStringList),
    showStatsBar: bool('showStatsBar', true),
    showTimeSlider: bool('showTimeSlider', false),
    statsDisplayMode: readJson<'counts' | 'percentages'>('statsDisplayMode', 'counts', oneOf('counts', 'percentages')),
    sparklineMode: readJson<'total' | 'delta'>('sparklineMode', 'total', oneOf('total', 'delta')),
    dashboardMode: readJson<DashboardMode>('dashboardMode', 'production', oneOf(...DASHBOARD_MODES)),
    activeReadinessFilter: readJson('activeReadinessFilter', 'ai-workable', isString),
    applyFiltersToDesktop: bool('applyFiltersToDesktop', false),
    showExcludedItems: bool('showExcludedItems', false),
    inboxExpanded: bool('inboxExpanded', true),
    desktopExpanded: bool('desktopExpanded', true),
    remindersExpanded: bool('remindersExpanded', true),
    connectorsExpanded: bool('connectorsExpanded', true),
    autoLaunchWorkspace: bool('autoLaunchWorkspace', true),
    autoOpenConditions: readJson<string[]>('autoOpenConditions', [], isStringList),
    autoOpenLimit: readAutoOpenLimit(),
    openOnTaskAdded: bool('openOnTaskAdded', false),
    includeLaterItems: bool('includeLaterItems', false),
    chipLabelMode: readJson<'state' | 'task'>('chipLabelMode', 'state', oneOf('state', 'task')),
    enableItemContextMenu: bool('enableItemContextMenu', false),
    webNotifications: bool('webNotifications', true),
    desktopNotifications: bool('desktopNotifications', false),
    tintColumns: bool('tintColumns', false),
    projectTypeFilter: readJson<'all' | 'human' | 'ai' | 'commit'>('projectTypeFilter', 'all', oneOf('all', 'human', 'ai', 'commit')),
    showFilters: bool('showFilters', true),
    viewMode: readJson<'table' | 'list'>('viewMode', 'table', oneOf('table', 'list')),
    statNotificationsMuted: bool('statNotificationsMuted', false),
    recentlyPickedProjectPaths: readJson<string[]>('recentlyPickedProjectPaths', [], isStringList).slice(0, 3),
    colorMode: readJson<'system' | 'dark' | 'light'>('colorMode', 'system', oneOf('system', 'dark', 'light')),
    timelineOpen: readRaw('ostrel-timeline-open') === 'true',
    flagsMinimised: readRaw('proto-flags-minimised') !== 'false',
  };
}

export type Prefs = ReturnType<typeof loadPrefs> & { flags: Flags };

// Keys whose stored form is plain text rather than JSON.
const PLAIN_KEYS: Record<string, string> = {
  timelineOpen: 'ostrel-timeline-open',
  flagsMinimised: 'proto-flags-minimised',
};

// The preferences, loaded now and written back whenever one changes.
export function createPrefs(): Prefs {
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  const p = reactive({ ...loadPrefs(), flags: loadFlags() }) as Prefs;
  for (const key of Object.keys(p) as (keyof Prefs)[]) {
    if (key === 'flags') continue;
    watch(
      () => p[key],
      (value) => {
        if (key in PLAIN_KEYS) writeRaw(PLAIN_KEYS[key], String(value));
        else if (key === 'searchQuery') {
          clearTimeout(searchTimer);
          searchTimer = setTimeout(() => writeJson('searchQuery', value), 300);
        } else writeJson(key, value);
      },
      { deep: true },
    );
  }
  for (const f of FEATURE_FLAGS) watch(() => p.flags[f], (v) => writeJson(f, v));
  return p;
}

// The workspace auto-launch conditions in effect: the default "built" applies only while the
// user has chosen none and auto-launch is on.
export function effectiveAutoOpenConditions(p: Pick<Prefs, 'autoOpenConditions' | 'autoLaunchWorkspace'>): Set<string> {
  if (p.autoOpenConditions.length > 0) return new Set(p.autoOpenConditions);
  return p.autoLaunchWorkspace ? new Set(['built']) : new Set();
}
