// Which rows of a long table are drawn: those in view plus a margin, and a few kept rows (the one
// holding the focus) wherever they are. The rows left out are stood in for by gaps of the height
// they would take, so the scroll bar and the position of every drawn row stay true.

export interface Range {
  start: number;
  end: number; // exclusive
}

export interface Gap {
  gap: number; // pixels
  key: string;
}

// Top of each row measured from the first row's top; the last entry is the height of all rows.
export function rowOffsets(n: number, heightOf: (i: number) => number): Float64Array {
  const offsets = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i] + Math.max(0, heightOf(i));
  return offsets;
}

// The row under the height y; the first or last row when y lies before or after them all.
export function rowAt(offsets: Float64Array, y: number): number {
  const n = offsets.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The rows to draw for a view from viewTop to viewBottom (in the rows' own coordinates, so a view
// above the table has negative values), widened by margin pixels each way, plus the kept rows;
// sorted, with touching ranges merged.
export function windowRanges(offsets: Float64Array, viewTop: number, viewBottom: number, margin: number, kept: number[] = []): Range[] {
  const n = offsets.length - 1;
  if (n <= 0) return [];
  const ranges: Range[] = [{ start: rowAt(offsets, viewTop - margin), end: rowAt(offsets, viewBottom + margin) + 1 }];
  for (const k of kept) if (Number.isInteger(k) && k >= 0 && k < n) ranges.push({ start: k, end: k + 1 });
  ranges.sort((a, b) => a.start - b.start);
  const merged: Range[] = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
    else merged.push({ ...r });
  }
  return merged;
}

// The drawn items in order, with a gap before, between and after the ranges wherever rows are
// left out.
export function withGaps<T>(items: T[], offsets: Float64Array, ranges: Range[]): (T | Gap)[] {
  const out: (T | Gap)[] = [];
  let at = 0;
  for (const { start, end } of ranges) {
    const s = Math.min(start, items.length);
    const e = Math.min(end, items.length);
    if (s < at || s >= e) continue;
    if (s > at) out.push({ gap: offsets[s] - offsets[at], key: `gap-${at}` });
    for (let i = s; i < e; i++) out.push(items[i]);
    at = e;
  }
  if (at < items.length) out.push({ gap: offsets[items.length] - offsets[at], key: `gap-${at}` });
  return out;
}

export function isGap(x: unknown): x is Gap {
  return typeof x === 'object' && x !== null && 'gap' in x;
}

export function sameRanges(a: Range[], b: Range[]): boolean {
  return a.length === b.length && a.every((r, i) => r.start === b[i].start && r.end === b[i].end);
}
