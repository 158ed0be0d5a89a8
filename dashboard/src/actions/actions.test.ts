import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { moveInboxItem } from './inbox';
import { openWorkspace } from './opening';
import { removeProject } from './projects';
import { registerRootHandlers } from './root_handlers';
import { taskTitle } from './tasks';

function setup() {
  const fake = fakePage();
  registerRootHandlers(fake.page);
  return fake;
}

describe('actions', () => {
  it('openWorkspace joins folder and file', () => {
    const { page, sent } = setup();
    openWorkspace(page, '/a/b', 'b.code-workspace');
    openWorkspace(page, '/a/b');
    expect(sent).toEqual([
      { type: 'open_in_cursor', path: '/a/b/b.code-workspace' },
      { type: 'open_in_cursor', path: '/a/b' },
    ]);
  });

  it.each([
    ['  Fix login\nmore detail', 'Fix login'],
    ['\n\n  ', ''],
  ])('task title of %j', (text, title) => expect(taskTitle(text)).toBe(title));

  it('a removed project offers undo once removed, and only a failure toast when refused', () => {
    const { page, emit, sent, toasts } = setup();
    const web = { path: '/w/web', repo_name: 'web' };
    removeProject(page, web);
    removeProject(page, { path: '/w/api', repo_name: 'api' });
    emit({ type: 'remove_project_result', success: true, ignored_projects: [{ name: 'web', path: '/w/web' }] });
    emit({ type: 'remove_project_result', success: false, error: 'not listed' });
    expect(toasts.map((t) => [t.title, t.message])).toEqual([
      ['Removed from Ostrel', 'web is off the list. Files stay on disk.'],
      ['Could not remove project', 'not listed'],
    ]);
    expect(page.settings.state.ignoredProjects).toEqual([{ name: 'web', path: '/w/web' }]);
    toasts[0].action!.run();
    expect(sent.slice(2)).toEqual([{ type: 'restore_project', path: '/w/web' }]);
  });

  it('an inbox item dropped on a project leaves the lists and counts at once; a refused move puts both back', () => {
    const { page, emit, sent, toasts, data } = setup();
    data.replaceAll({
      projects: [{ project_name: 'P', repos: [{ path: '/w/web', repo_name: 'web', unrefined_task_count: 0, pending_task_count: 0 }] }],
      inbox: [{ path: '/in/a.md' }, { path: '/in/b.md' }],
      desktop: [{ path: '/in/a.md' }],
    });
    moveInboxItem(page, '/in/a.md', '/w/web');
    expect(data.lists.inbox.map((i) => i.path)).toEqual(['/in/b.md']);
    expect(data.lists.desktop).toEqual([]);
    expect(data.findRepo('/w/web')).toMatchObject({ unrefined_task_count: 1, pending_task_count: 1 });
    expect(sent).toEqual([{ type: 'move_inbox_item', item_path: '/in/a.md', target_project_path: '/w/web' }]);
    emit({ type: 'move_inbox_item_result', timestamp: 't', success: false, item_name: 'a.md', target_name: 'web', message: 'Source file not found' });
    expect(data.findRepo('/w/web')).toMatchObject({ unrefined_task_count: 0, pending_task_count: 0 });
    expect(data.lists.inbox.map((i) => i.path)).toEqual(['/in/a.md', '/in/b.md']);
    expect(data.lists.desktop.map((i) => i.path)).toEqual(['/in/a.md']);
    expect(toasts).toEqual([{ title: 'Move failed', message: 'Source file not found' }]);
  });

  it('a refused move leaves a snapshot that arrived meanwhile as it is', () => {
    const { page, emit, data } = setup();
    data.replaceAll({ projects: [], inbox: [{ path: '/in/a.md' }], desktop: [] });
    moveInboxItem(page, '/in/a.md', '/w/web');
    data.replaceAll({ projects: [], inbox: [{ path: '/in/c.md' }], desktop: [] });
    emit({ type: 'move_inbox_item_result', timestamp: 't', success: false, item_name: 'a.md', target_name: 'web', message: 'gone' });
    expect(data.lists.inbox.map((i) => i.path)).toEqual(['/in/c.md']);
  });
});
