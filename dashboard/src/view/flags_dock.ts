// The flags dock's rows: each feature flag with its label and description, and the filter over
// label, description and section name.
import { platformWords } from './platform_words';
import type { FeatureFlag } from '../stores/flags';

export const FLAG_INFO: { key: FeatureFlag | 'enableItemContextMenu'; label: string; description: string }[] = [
  { key: 'featureTitleBadge', label: 'Review count in page title', description: 'Prefix the tab with items awaiting review' },
  { key: 'featureStaleDigest', label: 'Stale task digest', description: 'Banner when tasks sit in built/ over 3 days' },
  { key: 'featureSuggestionsBanner', label: 'Suggestions banner', description: 'Prompts to launch projects that need checking or routing' },
  { key: 'featureWorkspaceColours', label: 'Workspace colour stripes', description: 'Colour rows from the VS Code workspace colour' },
  { key: 'featureTimeSlider', label: 'Time slider', description: 'Recency slider in the projects toolbar' },
  { key: 'featureShowFilters', label: 'Show/hide filters toggle', description: 'Allow hiding toolbar filter controls' },
  { key: 'featureRepoFilter', label: 'Repo filter', description: 'Filter field and tag chips above the projects table' },
  { key: 'featureProjectsHeader', label: 'Projects heading & filter', description: 'Title and name filter on the projects sheet' },
  { key: 'featureLaunchWorkspaces', label: 'Launch workspaces', description: 'Toolbar button to open matching workspaces in Cursor' },
  { key: 'featureTableListView', label: 'Table / List view', description: 'Toolbar switcher between table and list layouts' },
  { key: 'featureToolbarStats', label: 'Toolbar stats & sparkline', description: 'Sparkline and task counts in Projects' },
  { key: 'featureActionBar', label: 'Project action bar', description: 'Launch rows for projects that need auto-refinement, building, or checking' },
  { key: 'featureBackgroundAutoRefine', label: 'Background auto-refine', description: 'Run /refine auto in projects with unrefined tasks while Ostrel is open' },
  { key: 'featureBroadcastPrompt', label: 'Broadcast prompt', description: 'Header button to send a prompt to many projects' },
  { key: 'featureBlankSlate', label: 'Blank slate', description: 'Preview first-run (Scan for projects) without wiping your list' },
  { key: 'featureProjectPriority', label: 'Project priority', description: 'Mark which projects you are focusing on' },
  { key: 'featureTagsColumn', label: 'Tags column', description: `Tech stack and ${platformWords.tags} on each project row` },
  { key: 'featureKelpifyColumn', label: 'Kelpify column', description: 'Kelpify Must / Should / Nice score on each project row' },
  { key: 'featureBlogColumn', label: 'Blog column', description: 'Link to a blog post about the project on each row' },
  { key: 'featureHeadingCounts', label: 'Counts in column headings', description: 'Show aggregate counts on table and kanban column headings' },
  { key: 'featureIncludeLater', label: 'Include later', description: 'Toolbar checkbox to show deferred (Roadmap: later) tasks' },
  { key: 'featureOpenFolderOnMove', label: 'Open folder after move', description: `Settings toggle to reveal the destination in ${platformWords.fileManager}` },
  { key: 'enableItemContextMenu', label: 'Ostrel context menu', description: 'Right-click connector items use Ostrel’s menu. Issues always do.' },
];

export interface DockRow {
  section: string;
  label: string;
  description?: string;
}

export function matchesFilter(row: DockRow, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [row.section, row.label, row.description ?? ''].some((t) => t.toLowerCase().includes(q));
}

const REBUILD_STATES: Record<string, string> = {
  idle: 'Idle',
  running: 'Rebuilding…',
  failed: 'Rebuild failed',
  completed: 'Rebuilt',
  cancelled: 'Cancelled',
};

export function rebuildStateText(state: string | undefined, harness: string | undefined): string {
  const word = REBUILD_STATES[state ?? 'idle'] ?? 'Idle';
  return harness ? `${word} · ${harness}` : word;
}

// This system does not rebuild its own desktop app; the watcher refuses with this text.
export const REBUILD_UNAVAILABLE = 'Rebuilding the desktop app is not available';
