import { describe, expect, it, vi } from 'vitest';
import { placeMenu } from './menu_place';
import { INBOX_ITEM, REMINDER_ITEM, TASK_ITEM, acceptsNewProjectDrop, readNewProjectDrop, readRowDrop, readTaskDrop, taskDragData } from './drag';

describe('menu placement', () => {
  it.each([
    [[100, 100, 200, 150, 1000, 800], { left: 100, top: 100 }],
    [[950, 780, 200, 150, 1000, 800], { left: 792, top: 642 }],
    [[2, 3, 10, 10, 1000, 800], { left: 8, top: 8 }],
    [[995, 795, 10, 10, 1000, 800], { left: 944, top: 744 }],
  ])('%j', (args, expected) => expect(placeMenu(...(args as [number, number, number, number, number, number]))).toEqual(expected));
});

describe('row drops', () => {
  const drop = (data: Record<string, string>) => readRowDrop(Object.keys(data), (t) => data[t]);
  it.each([
    [{ [INBOX_ITEM]: '{"path":"/in/a.md"}' }, { kind: 'inbox', path: '/in/a.md' }],
    [{ [REMINDER_ITEM]: '{"title":"Call Bo"}' }, { kind: 'reminder', title: 'Call Bo' }],
    [{ [TASK_ITEM]: '{"path":"/x"}' }, null],
    [{ [INBOX_ITEM]: '{"path":42}' }, null],
  ])('%j', (data, expected) => expect(drop(data)).toEqual(expected));

  it.each([
    [INBOX_ITEM, 'Failed to parse inbox drag data:'],
    [REMINDER_ITEM, 'Failed to parse reminder drag data:'],
  ])('unparsable %s payload logs and gives nothing', (type, text) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(drop({ [type]: '{oops' })).toBeNull();
    expect(err.mock.calls[0][0]).toBe(text);
    err.mockRestore();
  });
});

describe('task card drops', () => {
  it('a board column reads a card back; "New project" refuses cards', () => {
    const data: Record<string, string> = { [TASK_ITEM]: taskDragData({ path: '/w/a/.in/t.md', subdirectory: 'refined', readiness: 'refined', roadmap: 'now' }) };
    expect(readTaskDrop(Object.keys(data), (t) => data[t])).toEqual({ path: '/w/a/.in/t.md', subdirectory: 'refined', readiness: 'refined', roadmap: 'now' });
    expect(readTaskDrop([INBOX_ITEM], () => '{"path":"/x"}')).toBeNull();
    expect([acceptsNewProjectDrop([TASK_ITEM]), acceptsNewProjectDrop([INBOX_ITEM]), acceptsNewProjectDrop([REMINDER_ITEM])]).toEqual([false, true, true]);
  });

  it('an unparsable card logs and gives nothing', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(readTaskDrop([TASK_ITEM], () => '{oops')).toBeNull();
    expect(err.mock.calls[0][0]).toBe('Failed to parse task drag data:');
    err.mockRestore();
  });
});

describe('a drop on New project', () => {
  it.each([
    [{ [INBOX_ITEM]: '{"path":"/in/call-acme.md","name":"call-acme.md"}' }, { item: { kind: 'inbox', path: '/in/call-acme.md', name: 'call-acme.md' }, name: 'call-acme' }],
    [{ [INBOX_ITEM]: '{"path":"/in/Folder/"}' }, { item: { kind: 'inbox', path: '/in/Folder/', name: 'Folder' }, name: 'Folder' }],
    [{ [REMINDER_ITEM]: '{"title":"Call Bo","index":2}' }, { item: { kind: 'reminder', title: 'Call Bo' }, name: 'Call Bo' }],
    [{ [TASK_ITEM]: '{"path":"/x"}' }, null],
  ])('%j', (data, expected) => {
    const d = data as Record<string, string>;
    expect(readNewProjectDrop(Object.keys(d), (t) => d[t])).toEqual(expected);
  });
});
