import { describe, expect, it } from 'vitest';
import { escapeTarget, nextMode, shortcutAction } from './shortcuts';

const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('shortcuts', () => {
  it.each([
    [key('D', { ctrlKey: true, shiftKey: true }), true, 'cycle-mode'], // everywhere, also while typing
    [key('d', { metaKey: true, shiftKey: true }), false, 'cycle-mode'],
    [key('f', { metaKey: true }), false, 'focus-search'],
    [key('f', { ctrlKey: true }), true, null], // the field's own find
    [key('?', { shiftKey: true }), false, 'overlay'],
    [key('?', { shiftKey: true }), true, null],
    [key('t'), false, 'add-task'],
    [key('F1'), false, 'add-task'],
    [key('t'), true, null],
    [key('t', { altKey: true }), false, null],
    [key('t', { ctrlKey: true }), false, null],
    [key('s'), false, 'stats'],
    [key('h'), false, 'history'],
    [key('h'), true, null],
    [key('Escape'), true, 'escape'],
    [key('/'), false, 'search-everything'],
    [key('/', { shiftKey: true }), false, 'search-everything'], // layouts with "/" on a shifted key
    [key('/'), true, null], // a slash typed in a field
    [key('/', { ctrlKey: true }), false, null],
  ])('%j typing=%s', (press, typing, action) => expect(shortcutAction(press, typing)).toBe(action));

  it('Escape closes the add-task dialog first, then the overlay, the history panel, the stats page, the settings page, the search', () => {
    const all = { addTaskOpen: true, overlayOpen: true, historyOpen: true, onStats: true, onSettings: false, searchFocused: true };
    expect(escapeTarget(all)).toBe('add-task');
    expect(escapeTarget({ ...all, addTaskOpen: false })).toBe('overlay');
    expect(escapeTarget({ ...all, addTaskOpen: false, overlayOpen: false })).toBe('history');
    expect(escapeTarget({ ...all, addTaskOpen: false, overlayOpen: false, historyOpen: false })).toBe('stats');
    expect(escapeTarget({ addTaskOpen: false, overlayOpen: false, onStats: false, onSettings: true, searchFocused: false })).toBe('settings');
    expect(escapeTarget({ addTaskOpen: false, overlayOpen: false, onStats: false, onSettings: false, searchFocused: true })).toBe('search');
    expect(escapeTarget({ addTaskOpen: false, overlayOpen: false, onStats: false, onSettings: false, searchFocused: false })).toBeNull();
  });

  it('modes cycle production, dev, usability testing', () => {
    expect([nextMode('production'), nextMode('dev'), nextMode('usability-testing')]).toEqual(['dev', 'usability-testing', 'production']);
  });
});
