import { describe, expect, it } from 'vitest';
import type { FolderEntry, Project } from '../api/records';
import { exclusionPattern, folderGroups, itemLabel, moveTargets, parentFolder, pickRecent } from './items';

describe('loose items', () => {
  it.each([
    ['notes.md', 'notes'],
    ['notes.MD', 'notes'],
    ['notes.md.txt', 'notes.md.txt'],
    ['folder', 'folder'],
  ])('label of %s', (name, label) => expect(itemLabel(name)).toBe(label));

  it.each([
    ['/home/u/Dropbox/.in/a.md', '/home/u/Dropbox/.in'],
    ['/home/u/Desktop/dir/', '/home/u/Desktop'],
    ['/a', '/'],
  ])('parent of %s', (path, parent) => expect(parentFolder(path)).toBe(parent));

  // Each pattern is checked against the watcher's matcher rules: "[x]" matches x alone.
  it.each([
    ['a*b.md', 'a[*]b.md'],
    ['what?.md', 'what[?].md'],
    ['[draft] plan.md', '[[]draft] plan.md'],
    ['**?[].md', '[*][*][?][[]].md'],
    ['plain name.md', 'plain name.md'],
    ['.hidden', '.hidden'],
  ])('exclusion pattern of %j', (name, pattern) => expect(exclusionPattern(name)).toBe(pattern));

  it('folder entries group by connector; excluded ones only when shown', () => {
    const e = (name: string, connector_id: string, connector_label: string, is_excluded = false): FolderEntry => ({
      name,
      path: `/x/${name}`,
      is_dir: false,
      is_excluded,
      connector_id,
      connector_label,
    });
    const entries = [e('a', 'desktop', 'Desktop'), e('b', 'notes', 'Notes'), e('c', 'desktop', 'Desktop', true), e('d', '', '')];
    const view = (show: boolean) => folderGroups(entries, show).map((g) => [g.id, g.label, g.items.map((i) => i.name)]);
    expect(view(false)).toEqual([
      ['desktop', 'Desktop', ['a', 'd']],
      ['notes', 'Notes', ['b']],
    ]);
    expect(view(true)).toEqual([
      ['desktop', 'Desktop', ['a', 'c', 'd']],
      ['notes', 'Notes', ['b']],
    ]);
  });

  it('"Move to…" lists the recently picked first, then by name, filtered by name', () => {
    const projects: Project[] = [
      { project_name: 'P', repos: [{ path: '/w/zeta', repo_name: 'zeta' }, { path: '/w/alpha', repo_name: 'alpha' }] },
      { project_name: 'Q', repos: [{ path: '/w/beta', repo_name: 'Beta' }, { path: '/w/gamma', repo_name: 'gamma' }] },
    ];
    const names = (recent: string[], filter: string) => moveTargets(projects, recent, filter).map((r) => r.repo_name);
    expect(names([], '')).toEqual(['alpha', 'Beta', 'gamma', 'zeta']);
    expect(names(['/w/zeta', '/w/gamma'], '')).toEqual(['zeta', 'gamma', 'alpha', 'Beta']);
    expect(names(['/w/zeta'], 'BET')).toEqual(['Beta']);
    expect(names([], 'nothing')).toEqual([]);
    expect(pickRecent(['/a', '/b', '/c'], '/c')).toEqual(['/c', '/a', '/b']);
    expect(pickRecent(['/a', '/b', '/c'], '/d')).toEqual(['/d', '/a', '/b']);
  });
});
