import { describe, expect, it } from 'vitest';
import type { Project } from '../api/records';
import { expectedTaskPath, imageRefusal, messageRefusal, pickerEntries, rememberPick, screenshotTitle } from './add_task';

const projects: Project[] = [
  { project_name: 'Acme', repos: [{ path: '/w/Acme/web', repo_name: 'web' }, { path: '/w/Acme/api', repo_name: 'api' }] },
  { project_name: 'zeta', repos: [{ path: '/w/zeta', repo_name: 'zeta' }] },
];
const names = (q: string, recent: string[] = []) =>
  pickerEntries(projects, q, recent).map((e) => (e.kind === 'repo' ? e.repo.repo_name : e.kind === 'new' ? `new:${e.name}` : '---'));

describe('add-task project picker', () => {
  it.each([
    ['', [], ['api', 'web', 'zeta']],
    ['', ['/w/zeta', '/w/Acme/web'], ['zeta', 'web', '---', 'api']],
    ['acme', [], ['api', 'web', 'new:acme']], // matched by project name; no repository is named so
    ['WEB', [], ['web']], // an exact repository name offers no new project
    ['  Fresh idea ', ['/w/zeta'], ['new:Fresh idea']],
    ['zeta', ['/w/zeta'], ['zeta']],
  ])('%j with recent %j', (q, recent, expected) => expect(names(q, recent)).toEqual(expected));

  it('remembers three picks, most recent first', () => {
    expect(rememberPick(['/a', '/b', '/c'], '/b')).toEqual(['/b', '/a', '/c']);
    expect(rememberPick(['/a', '/b', '/c'], '/d')).toEqual(['/d', '/a', '/b']);
  });
});

describe('add-task text and image', () => {
  it('titles and paths', () => {
    expect(screenshotTitle(new Date(2026, 0, 5, 23, 59))).toBe('Screenshot 2026-01-05');
    expect(expectedTaskPath('/w/web', '  Fix the Login page!')).toBe('/w/web/.in/fix-the-login-page.md');
  });

  it('refuses an image over 10 MB, and a task whose message would pass the watcher limit', () => {
    expect(imageRefusal(10 * 1024 * 1024)).toBeNull();
    expect(imageRefusal(12 * 1024 * 1024)).toEqual({ title: 'Image too large', message: 'Maximum size is 10MB' });
    expect(messageRefusal(10 * 1024 * 1024, 'a short title')).toBeNull();
    expect(messageRefusal(10 * 1024 * 1024, 'x'.repeat(5 * 1024 * 1024))?.title).toBe('Task too large');
  });
});
