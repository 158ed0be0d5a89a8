// The connector pages: the file search, the saved searches, the folder connectors and any other
// connector by name (photos, plug-ins).
import type { ReplyOf } from '../api/messages';
import type { FolderConnector, SpotlightConnectorConfig } from '../api/records';
import type { AppParts, Listening } from './app_parts';

export function loadConnectorSettings(app: Pick<AppParts, 'ws'>): void {
  app.ws.send({ type: 'get_settings' });
  app.ws.send({ type: 'get_connector_schemas' });
}

export function saveSpotlight(app: Pick<AppParts, 'ws' | 'settings'>, config: SpotlightConnectorConfig): void {
  app.settings.state.spotlightConnector = { ...config };
  app.ws.send({ type: 'save_spotlight_config', ...config });
}

export function onSpotlightSaved(app: Listening, fn: (msg: ReplyOf<'spotlight_config_saved'>) => void): () => void {
  return app.ws.on('spotlight_config_saved', fn);
}

export function listSavedSearches(app: Pick<AppParts, 'ws'>): void {
  app.ws.send({ type: 'list_saved_searches' });
}

export function onSavedSearches(app: Listening, fn: (msg: ReplyOf<'saved_searches_list'>) => void): () => void {
  return app.ws.on('saved_searches_list', fn);
}

export function saveConnector(app: Pick<AppParts, 'ws'>, name: string, config: Record<string, unknown>): void {
  app.ws.send({ type: 'save_connector_config', connector_name: name, config });
}

export function onConnectorSaved(app: Listening, fn: (msg: ReplyOf<'connector_config_saved'>) => void): () => void {
  return app.ws.on('connector_config_saved', fn);
}

export function onConnectorSchemasReply(app: Listening, fn: (msg: ReplyOf<'connector_schemas'>) => void): () => void {
  return app.ws.on('connector_schemas', fn);
}

export function saveFolderConnectors(app: Pick<AppParts, 'ws' | 'settings'>, connectors: FolderConnector[]): void {
  app.settings.state.folderConnectors = connectors.map((c) => ({ ...c }));
  app.ws.send({ type: 'save_folder_connectors', connectors });
}

export function onFolderConnectorsSaved(app: Listening, fn: (msg: ReplyOf<'folder_connectors_saved'>) => void): () => void {
  return app.ws.on('folder_connectors_saved', fn);
}

// Pattern lines as typed: trimmed, empty ones dropped.
export function patternLines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.length > 0);
}

export function newFolderConnector(random: () => number = Math.random): FolderConnector {
  let id = '';
  for (let i = 0; i < 5; i++) id += Math.floor(random() * 36).toString(36);
  return { id: `folder-${id}`, label: 'New folder', path: '', enabled: true, recursive: false, include_patterns: [], exclude_patterns: ['.*'] };
}
