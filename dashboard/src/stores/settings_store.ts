// Settings the watcher reports in its "settings" reply.
import { reactive } from 'vue';

export interface FolderConnector {
  id: string;
  label: string;
  path: string;
  enabled: boolean;
  recursive: boolean;
  include_patterns: string[];
  exclude_patterns: string[];
}

export function createSettingsStore() {
  const s = reactive({
    settings: {} as Record<string, unknown>,
    serviceStatus: null as { running?: boolean; last_sync?: string } | null,
    inboxFiltersPath: '',
    inboxExcludedPatterns: ['.*', 'README.md'] as string[],
    spotlightConnector: { enabled: false, query: '', path_restriction: '', search_contents: false } as Record<string, unknown>,
    notionConnector: { enabled: false, database_ids: [] as string[], checkbox_filter: true } as Record<string, unknown>,
    gmailConnector: { enabled: false, import_starred: true, labels: [] as string[], archive_after_import: false, max_results: 20 } as Record<string, unknown>,
    menuBarVisible: false,
    openFolderOnMove: false,
    folderConnectors: [
      { id: 'desktop', label: 'Desktop', path: '', enabled: true, recursive: false, include_patterns: [], exclude_patterns: ['.*'] },
    ] as FolderConnector[],
    ignoredProjects: [] as { name: string; path: string }[],
    saveState: 'idle' as 'idle' | 'saved' | 'error',
  });
  let saveTimer: ReturnType<typeof setTimeout> | undefined;

  function fill(msg: Record<string, unknown>) {
    if (msg.settings && typeof msg.settings === 'object') s.settings = msg.settings as Record<string, unknown>;
    if (msg.service_status && typeof msg.service_status === 'object') s.serviceStatus = msg.service_status as typeof s.serviceStatus;
    if (typeof msg.inbox_filters_path === 'string') s.inboxFiltersPath = msg.inbox_filters_path;
    if (Array.isArray(msg.inbox_excluded_patterns)) s.inboxExcludedPatterns = msg.inbox_excluded_patterns as string[];
    if (msg.spotlight_connector && typeof msg.spotlight_connector === 'object') s.spotlightConnector = msg.spotlight_connector as Record<string, unknown>;
    if (msg.gmail_connector && typeof msg.gmail_connector === 'object') s.gmailConnector = msg.gmail_connector as Record<string, unknown>;
    if (typeof msg.menu_bar_visible === 'boolean') s.menuBarVisible = msg.menu_bar_visible;
    if (typeof msg.open_folder_on_move === 'boolean') s.openFolderOnMove = msg.open_folder_on_move;
    if (Array.isArray(msg.folder_connectors)) s.folderConnectors = msg.folder_connectors as FolderConnector[];
    takeIgnored(msg);
  }

  function takeIgnored(msg: Record<string, unknown>) {
    if (Array.isArray(msg.ignored_projects)) s.ignoredProjects = msg.ignored_projects as typeof s.ignoredProjects;
  }

  function setSaveState(state: 'saved' | 'error') {
    s.saveState = state;
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => (s.saveState = 'idle'), 2000);
  }

  return { state: s, fill, takeIgnored, setSaveState };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;
