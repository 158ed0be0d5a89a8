// Settings the watcher reports in its "settings" reply.
import { reactive } from 'vue';
import type { ReplyOf } from '../api/messages';
import type {
  FolderConnector,
  GmailConnectorConfig,
  GmailStatus,
  IgnoredProject,
  NotionStatus,
  ServiceStatus,
  SpotlightConnectorConfig,
  WatchDir,
} from '../api/records';

export function createSettingsStore() {
  const s = reactive({
    settings: {} as Record<string, unknown>,
    serviceStatus: null as ServiceStatus | null,
    inboxFiltersPath: '',
    inboxExcludedPatterns: ['.*', 'README.md'] as string[],
    spotlightConnector: { enabled: false, query: '', path_restriction: '', search_contents: false } as Partial<SpotlightConnectorConfig>,
    notionConnector: { enabled: false, database_ids: [] as string[], checkbox_filter: true } as Record<string, unknown>,
    gmailConnector: { enabled: false, import_starred: true, labels: [], archive_after_import: false, max_results: 20 } as GmailConnectorConfig,
    // Sign-in state of the two web connectors, as the watcher last reported it; null until then.
    notionStatus: null as NotionStatus | null,
    gmailStatus: null as GmailStatus | null,
    menuBarVisible: false,
    openFolderOnMove: false,
    folderConnectors: [
      { id: 'desktop', label: 'Desktop', path: '', enabled: true, recursive: false, include_patterns: [], exclude_patterns: ['.*'] },
    ] as FolderConnector[],
    ignoredProjects: [] as IgnoredProject[],
    // Whether the desktop app starts at login, as the watcher last reported it; null until then.
    startAtLogin: null as boolean | null,
    // The router's log file and the folder of the watcher's and the app's logs.
    logs: null as { router: string; folder: string } | null,
    watchDirs: [] as WatchDir[],
    saveState: 'idle' as 'idle' | 'saved' | 'error',
  });
  let saveTimer: ReturnType<typeof setTimeout> | undefined;

  // Each field only when present and of its shape; the rest keeps what the store had.
  function fill(msg: ReplyOf<'settings'>) {
    if (msg.settings && typeof msg.settings === 'object') s.settings = msg.settings;
    if (msg.service_status && typeof msg.service_status === 'object') s.serviceStatus = msg.service_status;
    if (typeof msg.inbox_filters_path === 'string') s.inboxFiltersPath = msg.inbox_filters_path;
    if (Array.isArray(msg.inbox_excluded_patterns)) s.inboxExcludedPatterns = msg.inbox_excluded_patterns;
    if (msg.spotlight_connector && typeof msg.spotlight_connector === 'object') s.spotlightConnector = msg.spotlight_connector;
    if (msg.gmail_connector && typeof msg.gmail_connector === 'object') s.gmailConnector = msg.gmail_connector;
    // The Notion configuration comes without its token; only whether one is stored.
    if (msg.notion_connector && typeof msg.notion_connector === 'object') s.notionConnector = msg.notion_connector as unknown as Record<string, unknown>;
    if (msg.notion_status && typeof msg.notion_status === 'object') s.notionStatus = msg.notion_status;
    if (msg.gmail_status && typeof msg.gmail_status === 'object') s.gmailStatus = msg.gmail_status;
    if (typeof msg.menu_bar_visible === 'boolean') s.menuBarVisible = msg.menu_bar_visible;
    if (typeof msg.open_folder_on_move === 'boolean') s.openFolderOnMove = msg.open_folder_on_move;
    takeFolderConnectors(msg.folder_connectors);
    takeWatchDirs(msg.watch_dirs);
    takeIgnored(msg);
    if (typeof msg.start_at_login === 'boolean') s.startAtLogin = msg.start_at_login;
    const logs = msg.logs;
    if (logs && typeof logs.router === 'string' && typeof logs.folder === 'string') s.logs = { router: logs.router, folder: logs.folder };
  }

  function takeWatchDirs(dirs: WatchDir[] | undefined) {
    if (Array.isArray(dirs)) s.watchDirs = dirs;
  }

  function takeFolderConnectors(connectors: FolderConnector[] | undefined) {
    if (Array.isArray(connectors)) s.folderConnectors = connectors;
  }

  function takeIgnored(msg: { ignored_projects?: IgnoredProject[] }) {
    if (Array.isArray(msg.ignored_projects)) s.ignoredProjects = msg.ignored_projects;
  }

  function takeServiceStatus(status: ServiceStatus | undefined) {
    if (status && typeof status === 'object') s.serviceStatus = status;
  }

  function setSaveState(state: 'saved' | 'error') {
    s.saveState = state;
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => (s.saveState = 'idle'), 2000);
  }

  return { state: s, fill, takeIgnored, takeFolderConnectors, takeWatchDirs, takeServiceStatus, setSaveState };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;
