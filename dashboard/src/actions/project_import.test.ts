import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { addExistingProject, createProject, importProjects, scanForProjects } from './project_import';
import { registerRootHandlers } from './root_handlers';

function setup() {
  const fake = fakePage();
  registerRootHandlers(fake.page);
  return fake;
}

describe('creating a project', () => {
  it('moves the dropped item into the new project once the watcher gives its path', () => {
    const { page, emit, sent, toasts } = setup();
    page.data.lists.inbox = [{ name: 'call-acme.md', path: '/d/.in/call-acme.md', is_dir: false, is_excluded: false }];
    const created: string[] = [];
    createProject(page, '  Acme  ', { item: { kind: 'inbox', path: '/d/.in/call-acme.md', name: 'call-acme.md' }, onCreated: (p) => created.push(p) });
    expect(sent).toEqual([{ type: 'create_project', name: 'Acme' }]);
    emit({ type: 'create_project_result', timestamp: 't', success: true, path: '/d/Acme/Repos/acme', name: 'Acme' });
    expect(sent[1]).toEqual({ type: 'move_inbox_item', item_path: '/d/.in/call-acme.md', target_project_path: '/d/Acme/Repos/acme' });
    expect(page.data.lists.inbox).toEqual([]);
    expect(created).toEqual(['/d/Acme/Repos/acme']);
    expect(toasts.map((t) => [t.title, t.message])).toEqual([['Project created', 'Acme created and item moved']]);
  });

  it('a refused name moves nothing and reports the error with high priority; a reminder goes by its title', () => {
    const { page, emit, sent, toasts } = setup();
    createProject(page, 'Acme', { item: { kind: 'reminder', title: 'Call Bo' } });
    emit({ type: 'create_project_result', timestamp: 't', success: false, error: 'Directory already exists: /d/Acme/Repos/acme' });
    createProject(page, 'Bo', { item: { kind: 'reminder', title: 'Call Bo' } });
    emit({ type: 'create_project_result', timestamp: 't', success: true, path: '/d/Bo/Repos/bo', name: 'Bo' });
    expect(sent.map((m) => m.type)).toEqual(['create_project', 'create_project', 'move_reminder_item']);
    expect(toasts[0]).toMatchObject({ title: 'Error', message: 'Directory already exists: /d/Acme/Repos/acme', priority: 'high' });
    expect(createProject(page, '   ')).toBe(false);
  });
});

describe('adding, scanning and importing', () => {
  it.each([
    [{ success: true, name: 'web', already_present: true }, 'Already in Ostrel', 'web is already listed'],
    [{ success: true, name: 'web', restored: true }, 'Project restored', 'web is back in the list'],
    [{ success: true, name: 'web', scaffolded: true }, 'Project added', 'web is ready. Ostrel added tracking files in that folder.'],
    [{ success: true, name: 'web' }, 'Project added', 'web is in Ostrel'],
    [{ success: false, error: 'Folder does not exist: /x' }, 'Error', 'Folder does not exist: /x'],
    [{ success: false }, 'Error', 'Failed to add project'],
  ])('add existing %j', (reply, title, message) => {
    const { page, emit, toasts } = setup();
    let settled = false;
    addExistingProject(page, ' /w/web ', () => (settled = true));
    emit({ type: 'add_existing_project_result', timestamp: 't', ignored_projects: [], ...reply });
    expect(toasts.map((t) => [t.title, t.message])).toEqual([[title, message]]);
    expect(settled).toBe(true);
  });

  it('a machine scan shows progress, then opens the list; nothing found is a toast', () => {
    const { page, emit, sent, toasts } = setup();
    const found: unknown[] = [];
    scanForProjects(page, { machine: true }, (f) => found.push(f));
    expect(sent).toEqual([{ type: 'scan_for_projects', machine: true }]);
    emit({ type: 'scan_for_projects_progress', folders: 500 });
    expect(page.ui.scanFolders).toBe(500);
    emit({ type: 'scan_for_projects_result', timestamp: 't', success: true, scope: 'machine', folder: '/home/u', candidates: [{ name: 'a', path: '/home/u/a' }] });
    expect(page.ui.scanFolders).toBeNull();
    expect(found).toEqual([{ found: [{ name: 'a', path: '/home/u/a' }], machine: true, folder: '/home/u', cutShort: false }]);
    scanForProjects(page, { machine: true }, (f) => found.push(f));
    emit({ type: 'scan_for_projects_result', timestamp: 't', success: true, scope: 'machine', candidates: [] });
    expect(toasts.map((t) => t.message)).toEqual(['Nothing new on this computer is missing from Ostrel']);
    expect(found).toHaveLength(1);
  });

  it.each([
    [{ success: true, added: [{ name: 'a', path: '/a' }, { name: 'b', path: '/b' }, { name: 'c', path: '/c' }, { name: 'd', path: '/d' }], failed: [] }, 'Projects added', 'a, b, c +1 more', true],
    [{ success: false, added: [{ name: 'a', path: '/a' }], failed: [{ path: '/b', error: 'Not a project folder: /b' }] }, 'Some projects added', '1 added, 1 failed', true],
    [{ success: false, added: [], failed: [{ path: '/b', error: 'Not a project folder: /b' }] }, 'Import failed', 'Not a project folder: /b', false],
    [{ success: false, added: [], failed: [], error: 'No paths given' }, 'Import failed', 'No paths given', false],
    [{ success: true, added: [], failed: [] }, 'Already in Ostrel', 'Those folders are already listed', true],
  ])('import %j', (reply, title, message, closes) => {
    const { page, emit, toasts } = setup();
    let closed = false;
    importProjects(page, [{ name: 'a', path: '/a' }], () => (closed = true));
    emit({ type: 'import_projects_result', timestamp: 't', ignored_projects: [], ...reply });
    expect(toasts.map((t) => [t.title, t.message])).toEqual([[title, message]]);
    expect(closed).toBe(closes);
  });
});
