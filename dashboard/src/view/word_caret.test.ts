import { describe, expect, it } from 'vitest';
import { stepSelection, wordStep } from './word_caret';

describe('word steps', () => {
  const text = '# Fix the log-in, now!';
  it.each([
    [0, 1, 5],
    [5, 1, 9],
    [9, 1, 13],
    [13, 1, 16],
    [22, 1, 22],
    [22, -1, 18],
    [18, -1, 14],
    [14, -1, 10],
    [2, -1, 0],
    [0, -1, 0],
  ])('from %i by %i gives %i', (pos, dir, expected) => expect(wordStep(text, pos, dir as -1 | 1)).toBe(expected));

  it('non-Latin letters and digits are word characters', () => {
    expect(wordStep('Grüße 2024 über', 0, 1)).toBe(5);
    expect(wordStep('Grüße 2024 über', 5, 1)).toBe(10);
  });

  it.each([
    // selection, direction, Shift, result
    [{ start: 2, end: 2, backward: false }, 1, true, { start: 2, end: 5, backward: false }],
    [{ start: 2, end: 5, backward: false }, 1, true, { start: 2, end: 9, backward: false }],
    [{ start: 6, end: 6, backward: false }, -1, true, { start: 2, end: 6, backward: true }],
    [{ start: 2, end: 9, backward: false }, -1, true, { start: 2, end: 6, backward: false }],
    [{ start: 2, end: 9, backward: false }, 1, false, { start: 13, end: 13, backward: false }],
    [{ start: 6, end: 9, backward: false }, -1, false, { start: 2, end: 2, backward: false }],
  ])('selection %j by %i (Shift %s)', (sel, dir, extend, expected) =>
    expect(stepSelection('# Fix the log-in', sel, dir as -1 | 1, extend)).toEqual(expected),
  );
});
