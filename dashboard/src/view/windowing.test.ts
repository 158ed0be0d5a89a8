import { describe, expect, it } from 'vitest';
import { isGap, rowAt, rowOffsets, sameRanges, windowRanges, withGaps } from './windowing';

// Ten rows of 30 pixels, the fourth one opened to 200.
const offsets = rowOffsets(10, (i) => (i === 3 ? 200 : 30));

describe('row offsets', () => {
  it('adds the heights up, negative ones as zero', () => {
    expect([...rowOffsets(3, (i) => [10, -5, 20][i])]).toEqual([0, 10, 10, 30]);
    expect(offsets[10]).toBe(470);
  });

  it.each([
    [-100, 0],
    [0, 0],
    [29.9, 0],
    [30, 1],
    [95, 3], // inside the opened row
    [289, 3],
    [290, 4],
    [469, 9],
    [10000, 9],
  ])('the row under %d is %d', (y, row) => expect(rowAt(offsets, y)).toBe(row));

  it('a zero-height row is never the row under y', () => {
    expect(rowAt(rowOffsets(4, (i) => (i === 1 || i === 2 ? 0 : 10)), 10)).toBe(3);
  });
});

describe('window ranges', () => {
  it.each([
    ['the top of the table', 0, 60, 0, [], [{ start: 0, end: 3 }]],
    ['a margin each way', 100, 130, 40, [], [{ start: 2, end: 4 }]],
    ['a view above the table', -500, -400, 0, [], [{ start: 0, end: 1 }]],
    ['a view below the table', 900, 1000, 0, [], [{ start: 9, end: 10 }]],
    ['a kept row far below', 0, 30, 0, [8], [{ start: 0, end: 2 }, { start: 8, end: 9 }]],
    ['a kept row touching the window merges', 0, 30, 0, [2], [{ start: 0, end: 3 }]],
    ['a kept row inside the window', 0, 100, 0, [1], [{ start: 0, end: 4 }]],
    ['kept rows out of bounds are ignored', 0, 30, 0, [-1, 10, 2.5], [{ start: 0, end: 2 }]],
    ['kept rows in any order', 300, 320, 0, [9, 0], [{ start: 0, end: 1 }, { start: 4, end: 6 }, { start: 9, end: 10 }]],
  ])('%s', (_, top, bottom, margin, kept, expected) => expect(windowRanges(offsets, top, bottom, margin, kept)).toEqual(expected));

  it('has nothing for no rows', () => expect(windowRanges(rowOffsets(0, () => 30), 0, 100, 50)).toEqual([]));

  it('compares ranges by value', () => {
    expect(sameRanges([{ start: 0, end: 2 }], [{ start: 0, end: 2 }])).toBe(true);
    expect(sameRanges([{ start: 0, end: 2 }], [{ start: 0, end: 3 }])).toBe(false);
    expect(sameRanges([], [{ start: 0, end: 1 }])).toBe(false);
  });
});

describe('gaps', () => {
  const items = 'abcdefghij'.split('');
  const shape = (ranges: { start: number; end: number }[]) =>
    withGaps(items, offsets, ranges).map((x) => (isGap(x) ? x.gap : x));

  it.each([
    ['everything drawn', [{ start: 0, end: 10 }], ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j']],
    ['rows left out after', [{ start: 0, end: 2 }], ['a', 'b', 410]],
    ['rows left out before, the opened row among them', [{ start: 5, end: 10 }], [320, 'f', 'g', 'h', 'i', 'j']],
    ['a kept row between two gaps', [{ start: 0, end: 1 }, { start: 5, end: 6 }], ['a', 290, 'f', 120]],
    ['nothing drawn', [], [470]],
    ['ranges past the end are clipped', [{ start: 8, end: 20 }], [410, 'i', 'j']],
  ])('%s', (_, ranges, expected) => expect(shape(ranges)).toEqual(expected));

  it('keeps the height of all rows whatever is drawn', () => {
    for (const ranges of [[], [{ start: 3, end: 4 }], [{ start: 0, end: 1 }, { start: 7, end: 9 }]]) {
      const parts = withGaps(items, offsets, ranges);
      const drawn = parts.filter((x) => !isGap(x)).map((x) => offsets[items.indexOf(x as string) + 1] - offsets[items.indexOf(x as string)]);
      const gaps = parts.filter(isGap).map((g) => g.gap);
      expect([...drawn, ...gaps].reduce((a, b) => a + b, 0)).toBe(470);
    }
  });
});
