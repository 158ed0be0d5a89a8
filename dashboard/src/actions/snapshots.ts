// The watcher's picture of everything: "initial" once per connection, "update" after every change.
import type { Snapshot } from '../api/messages';
import { filedNotes, newProjectsText } from '../view/aggregates';
import { announceAutoRefineFeature, takeAutoRefineStatus } from './auto_refine';
import { takeDesktopRebuildStatus } from './desktop_rebuild';
import { applyDesktopFilters } from './folders';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';
import { takePromptExecutions } from './prompts';

function counts(msg: Snapshot): string {
  const projects = Array.isArray(msg.projects) ? msg.projects : [];
  const repos = projects.reduce((s, p) => s + (Array.isArray(p.repos) ? p.repos.length : 0), 0);
  const inbox = Array.isArray(msg.inbox) ? msg.inbox.length : 0;
  return `${projects.length} projects, ${repos} repos, ${inbox} inbox items`;
}

function takeStatuses(msg: Snapshot, app: AppParts) {
  app.ui.firstScan = msg.scanning && typeof msg.scanning === 'object' ? msg.scanning : null;
  takeAutoRefineStatus(app, msg.auto_refine_status);
  takeDesktopRebuildStatus(app, msg.desktop_rebuild_status);
  takePromptExecutions(app, msg.prompt_executions);
}

export const handlers: HandlerTable = {
  initial(msg, app) {
    app.data.detectNewRepos(msg);
    app.data.replaceAll(msg);
    takeStatuses(msg, app);
    if (typeof msg.editor_available === 'boolean') app.ui.editorAvailable = msg.editor_available;
    app.activity.log('update', `Initial load: ${counts(msg)}`);
    announceAutoRefineFeature(app, app.prefs.flags.featureBackgroundAutoRefine);
  },

  update(msg, app) {
    // What the watcher's first scan brings is not news: the page started from its last saved list.
    const firstScanEnding = app.ui.firstScan !== null;
    const found = firstScanEnding ? (app.data.detectNewRepos(msg), []) : app.data.detectNewRepos(msg);
    const filed = filedNotes(
      { inbox: app.data.lists.inbox, projects: app.data.projects.value },
      { inbox: Array.isArray(msg.inbox) ? msg.inbox : [], projects: Array.isArray(msg.projects) ? msg.projects : [] },
    );
    app.data.replaceAll(msg);
    for (const line of filed) app.activity.log('move', line);
    takeStatuses(msg, app);
    app.activity.log('update', `Data refresh: ${counts(msg)}`);
    if (app.prefs.applyFiltersToDesktop) applyDesktopFilters(app, false);
    if (found.length > 0) {
      const names = found.map((r) => text(r.repo_name));
      app.toasts.show({ title: 'New project found', message: newProjectsText(names) });
      app.activity.log('project', `New project(s) detected: ${names.join(', ')}`);
    }
  },

  scan_progress(msg, app) {
    if (msg.scanning && typeof msg.scanning === 'object') app.ui.firstScan = msg.scanning;
  },
};
