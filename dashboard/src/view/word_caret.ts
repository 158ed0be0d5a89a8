// Moving the caret by words in the task editor (Option or Alt with an arrow key): right goes to
// the end of the next word, left to the start of the previous one, as text fields do on macOS.
const WORD = /[\p{L}\p{N}_]/u;

export function wordStep(text: string, pos: number, dir: -1 | 1): number {
  const isWord = (i: number) => WORD.test(text[i] ?? '');
  let i = pos;
  if (dir > 0) {
    while (i < text.length && !isWord(i)) i++;
    while (i < text.length && isWord(i)) i++;
  } else {
    while (i > 0 && !isWord(i - 1)) i--;
    while (i > 0 && isWord(i - 1)) i--;
  }
  return i;
}

// The selection after a word step: the caret moves, and with Shift the far end of the selection
// moves while the other stays.
export function stepSelection(
  text: string,
  sel: { start: number; end: number; backward: boolean },
  dir: -1 | 1,
  extend: boolean,
): { start: number; end: number; backward: boolean } {
  if (!extend) {
    const from = sel.start === sel.end ? sel.start : dir > 0 ? sel.end : sel.start;
    const to = wordStep(text, from, dir);
    return { start: to, end: to, backward: false };
  }
  const anchor = sel.backward ? sel.end : sel.start;
  const focus = sel.backward ? sel.start : sel.end;
  const next = wordStep(text, focus, dir);
  return next < anchor ? { start: next, end: anchor, backward: true } : { start: anchor, end: next, backward: false };
}
