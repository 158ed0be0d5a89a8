import { describe, expect, it } from 'vitest';
import { deltaLayout, totalLayout, type SparkPoint } from './sparkline';

const H = 3600 * 1000;
const at = (hours: number, counts: Partial<SparkPoint> = {}): SparkPoint => ({
  timestamp: new Date(Date.UTC(2026, 0, 1) + hours * H).toISOString(),
  closed: 0,
  built: 0,
  refined: 0,
  auto_refined: 0,
  unrefined: 0,
  usability_issues: 0,
  ...counts,
});

describe('total sparkline', () => {
  it('places bars 1 pixel apart and 8 across a pause of more than 4 hours, with a gap line', () => {
    const l = totalLayout([at(0, { unrefined: 1 }), at(1, { unrefined: 2 }), at(6, { unrefined: 3 })], 20);
    expect(l.bars.map((b) => b.x)).toEqual([0, 3, 13]);
    expect(l.gaps).toEqual([9]);
  });

  it('draws nothing for fewer than 2 points and only points with tasks', () => {
    expect(totalLayout([at(0, { closed: 5 })], 20).bars).toEqual([]);
    const l = totalLayout([at(0), at(1), at(2, { refined: 4 })], 20);
    expect(l.bars).toHaveLength(1);
    expect(l.bars[0].x).toBe(0);
  });

  it('stacks from closed at the bottom, scaled to the 75th percentile and cut at the top', () => {
    // Totals sorted [2, 4, 100]: the reference is the one at min(floor(3 * 0.75), 2) = 2, 100.
    const l = totalLayout([at(0, { closed: 1, unrefined: 1 }), at(1, { built: 4 }), at(2, { usability_issues: 100 })], 12);
    const [first, , third] = l.bars;
    // One pixel is worth 100 / 10; small values still show as one pixel.
    expect(first.segments.map((s) => [s.colour, s.y, s.h])).toEqual([
      ['#166534', 11, 1],
      ['#fca5a5', 10, 1],
    ]);
    expect(third.segments[0].h).toBe(10);
    const big = totalLayout([at(0, { unrefined: 1 }), at(1, { unrefined: 1 }), at(2, { closed: 50, built: 50 })], 12).bars[2];
    expect(big.segments.reduce((s, x) => s + x.h, 0)).toBeLessThanOrEqual(12);
    expect(big.tip).toMatch(/ · 0 open, 100 done$/);
  });
});

describe('delta sparkline', () => {
  it('draws the change of every point after the first around the centre line', () => {
    const l = deltaLayout([at(0, { unrefined: 5 }), at(1, { unrefined: 9 }), at(2, { unrefined: 9 }), at(7, { unrefined: 7 })], 20);
    expect(l.baseline).toBe(10);
    expect(l.bars.map((b) => b.x)).toEqual([0, 3, 13]);
    const [up, flat, down] = l.bars;
    // One pixel is worth 4 / 9.
    expect(up.segments).toEqual([{ y: 1, h: 9, colour: '#10b981' }]);
    expect(flat.segments).toEqual([]);
    expect(down.segments).toEqual([{ y: 10, h: 5, colour: '#fca5a5' }]);
    expect(up.tip).toMatch(/ · \+4 tasks$/);
    expect(down.tip).toMatch(/ · -2 tasks$/);
  });
});
