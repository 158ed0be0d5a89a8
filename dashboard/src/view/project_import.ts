// What the project-list dialogs say: the toasts for the watcher's replies to adding, scanning and
// importing, and the scan dialog's lines.
import { platformWords } from './platform_words';
import type { ReplyOf } from '../api/messages';
import type { ProjectCandidate } from '../api/records';
import type { ToastInput } from '../stores/toasts';
import { newProjectsText } from './aggregates';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

export function addExistingToast(reply: ReplyOf<'add_existing_project_result'>): ToastInput {
  const name = str(reply.name);
  if (reply.success !== true) return { title: 'Error', message: str(reply.error) || 'Failed to add project', priority: 'high' };
  if (reply.already_present) return { title: 'Already in Ostrel', message: `${name} is already listed` };
  if (reply.restored) return { title: 'Project restored', message: `${name} is back in the list` };
  if (reply.scaffolded) return { title: 'Project added', message: `${name} is ready. Ostrel added tracking files in that folder.` };
  return { title: 'Project added', message: `${name} is in Ostrel` };
}

export type ScanOutcome = { toast: ToastInput } | { found: ProjectCandidate[]; machine: boolean; folder: string; cutShort: boolean };

// A scan either ends in a toast (it failed, or found nothing new) or opens the list of what it found.
export function scanOutcome(reply: ReplyOf<'scan_for_projects_result'>): ScanOutcome {
  const machine = reply.scope === 'machine';
  if (reply.success !== true) {
    return { toast: { title: 'Scan failed', message: str(reply.error) || 'Could not scan that folder', priority: 'high' } };
  }
  const found = (Array.isArray(reply.candidates) ? reply.candidates : []).filter((c) => c && typeof c.path === 'string' && c.path);
  if (found.length === 0) {
    const message = machine ? `Nothing new on ${platformWords.thisComputer} is missing from Ostrel` : 'Nothing in that folder is missing from Ostrel';
    return { toast: { title: 'No new projects', message } };
  }
  return { found, machine, folder: str(reply.folder), cutShort: reply.cut_short === true };
}

export function lastComponent(path: string): string {
  return path.replace(/\/+$/, '').split('/').pop() ?? '';
}

export function scanDialogLine(count: number, machine: boolean, folder: string): string {
  if (machine) return `${count} on ${platformWords.thisComputer}. Choose which to add to Ostrel.`;
  return `${count} in ${lastComponent(folder) || 'this folder'}. Choose which to add to Ostrel.`;
}

export function importButtonLabel(count: number): string {
  return count === 1 ? 'Add 1 project' : `Add ${count} projects`;
}

// The toast for an import, and whether the dialog closes (something was added).
export function importOutcome(reply: ReplyOf<'import_projects_result'>): { toast: ToastInput; close: boolean } {
  const added = Array.isArray(reply.added) ? reply.added : [];
  const failed = Array.isArray(reply.failed) ? reply.failed : [];
  if (added.length > 0 && failed.length > 0) {
    return {
      toast: { title: 'Some projects added', message: `${added.length} added, ${failed.length} failed`, priority: 'high' },
      close: true,
    };
  }
  if (added.length > 0) return { toast: { title: 'Projects added', message: newProjectsText(added.map((a) => str(a.name))) }, close: true };
  if (failed.length > 0) return { toast: { title: 'Import failed', message: str(failed[0].error) || undefined, priority: 'high' }, close: false };
  if (reply.success !== true) return { toast: { title: 'Import failed', message: str(reply.error) || 'Could not add projects', priority: 'high' }, close: false };
  return { toast: { title: 'Already in Ostrel', message: 'Those folders are already listed' }, close: true };
}

export function scanProgressText(folders: number | null): string {
  return folders === null ? 'Scanning…' : `Scanning… ${folders.toLocaleString('en-GB')} folders`;
}

// The first-run panel that offers a machine scan: once a snapshot came, with no projects (or
// previewed through its flag).
export function blankSlateShown(snapshotArrived: boolean, projectCount: number, previewFlag: boolean): boolean {
  return snapshotArrived && (projectCount === 0 || previewFlag);
}
