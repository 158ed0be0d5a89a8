// Search across every project, answered by the watcher, and opening what was found.
import type { Router } from 'vue-router';
import type { ReplyOf } from '../api/messages';
import { folderKey } from '../view/cells';
import { filterProjects } from '../view/filters';
import { SEARCH_LIMIT, type SearchHit } from '../stores/search';
import type { AppParts, Listening } from './app_parts';

export function sendSearch(app: Pick<AppParts, 'ws'>, query: string): void {
  app.ws.send({ type: 'search', query, limit: SEARCH_LIMIT });
}

export function onSearchResults(app: Listening, take: (reply: ReplyOf<'search_results'>) => void): () => void {
  return app.ws.on('search_results', take);
}

// The repository row a hit belongs to.
export function hitRowPath(hit: SearchHit): string {
  return hit.kind === 'repository' ? hit.repo.path : hit.task.repository_path;
}

// Opens the hit's row on the projects page (named in the address, as a click on the row does);
// for a task, its board then focuses the card.
export function openSearchHit(app: Pick<AppParts, 'ui' | 'prefs' | 'data'>, router: Pick<Router, 'push'>, hit: SearchHit): void {
  const path = hitRowPath(hit);
  showRow(app, path);
  app.ui.openRows.add(path);
  app.ui.revealTask = hit.kind === 'task' ? { repoPath: path, taskPath: hit.task.path } : null;
  void router.push({ path: '/', query: { project: folderKey(path) } });
}

// The table's filters give way when they hide the row asked for: what was chosen is shown.
function showRow(app: Pick<AppParts, 'prefs' | 'data'>, path: string): void {
  const { prefs } = app;
  const shown = filterProjects(app.data.projects.value, {
    flags: prefs.flags,
    showTimeSlider: prefs.showTimeSlider,
    recencyLevel: prefs.recencyLevel,
    selectedTags: prefs.selectedTags,
    searchQuery: prefs.searchQuery,
    projectTypeFilter: prefs.projectTypeFilter,
    includeLaterItems: prefs.includeLaterItems,
    now: Date.now(),
  });
  if (shown.some((p) => p.repos.some((r) => r.path === path))) return;
  prefs.projectTypeFilter = 'all';
  prefs.searchQuery = '';
  prefs.selectedTags = [];
  prefs.recencyLevel = 5;
}
