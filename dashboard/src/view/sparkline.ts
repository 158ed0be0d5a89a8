// The sparkline's bars: stacked task counts per history point ("total"), or the net change
// between points around a centre line ("delta").
import { timeOf } from './filters';

export interface SparkPoint {
  timestamp: string;
  closed: number;
  built: number;
  refined: number;
  auto_refined: number;
  unrefined: number;
  usability_issues: number;
}

export type SparkMode = 'total' | 'delta';

export interface Segment {
  y: number;
  h: number;
  colour: string;
}

export interface Bar {
  x: number;
  segments: Segment[];
  tip: string;
  point: SparkPoint;
}

export interface SparkLayout {
  bars: Bar[];
  gaps: number[]; // x of each dashed gap line
  baseline: number | null; // y of the centre line (delta mode)
  width: number; // x after the last bar
}

export const GAP_PX = 8;
export const GAP_MS = 4 * 60 * 60 * 1000;
const BAR_PX = 2;

// Bottom to top: closed, built, refined, auto-refined, unrefined, feedback.
export const STACK = [
  { field: 'closed', colour: '#166534' },
  { field: 'built', colour: '#10b981' },
  { field: 'refined', colour: '#9ca3af' },
  { field: 'auto_refined', colour: '#a855f7' },
  { field: 'unrefined', colour: '#fca5a5' },
  { field: 'usability_issues', colour: '#dc2626' },
] as const;
export const UP_COLOUR = '#10b981';
export const DOWN_COLOUR = '#fca5a5';

export const pointTotal = (p: SparkPoint) =>
  p.closed + p.built + p.refined + p.auto_refined + p.unrefined + p.usability_issues;

const pixels = (value: number, perPixel: number) => (value > 0 ? Math.max(1, Math.round(value / perPixel)) : 0);

function dateText(timestamp: string): string {
  return new Date(timeOf(timestamp)).toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

// x positions for a run of points: 1 pixel apart, 8 across a pause of more than 4 hours.
function placeBars(points: SparkPoint[]): { xs: number[]; gaps: number[]; width: number } {
  const xs: number[] = [];
  const gaps: number[] = [];
  let x = 0;
  points.forEach((p, i) => {
    if (i > 0) {
      if (timeOf(p.timestamp) - timeOf(points[i - 1].timestamp) > GAP_MS) {
        gaps.push(x + GAP_PX / 2);
        x += GAP_PX;
      } else x += 1;
    }
    xs.push(x);
    x += BAR_PX;
  });
  return { xs, gaps, width: x };
}

export function totalLayout(history: SparkPoint[], height: number): SparkLayout {
  const empty: SparkLayout = { bars: [], gaps: [], baseline: null, width: 0 };
  if (history.length < 2) return empty;
  const totals = history.map(pointTotal).sort((a, b) => a - b);
  const reference = totals[Math.min(Math.floor(totals.length * 0.75), totals.length - 1)] || 1;
  const perPixel = reference / Math.max(1, height - 2);
  const drawn = history.filter((p) => pointTotal(p) > 0);
  const { xs, gaps, width } = placeBars(drawn);
  const bars = drawn.map((p, i) => {
    const segments: Segment[] = [];
    let used = 0;
    for (const s of STACK) {
      const h = Math.min(pixels(p[s.field], perPixel), height - used);
      if (h <= 0) continue;
      used += h;
      segments.push({ y: height - used, h, colour: s.colour });
    }
    const open = p.refined + p.auto_refined + p.unrefined + p.usability_issues;
    const done = p.closed + p.built;
    return { x: xs[i], segments, point: p, tip: `${dateText(p.timestamp)} · ${open} open, ${done} done` };
  });
  return { bars, gaps, baseline: null, width };
}

export function deltaLayout(history: SparkPoint[], height: number): SparkLayout {
  if (history.length < 2) return { bars: [], gaps: [], baseline: null, width: 0 };
  const changes = history.slice(1).map((p, i) => pointTotal(p) - pointTotal(history[i]));
  const baseline = Math.round(height / 2);
  const perPixel = Math.max(1, ...changes.map(Math.abs)) / Math.max(1, height / 2 - 1);
  const points = history.slice(1);
  const { xs, gaps, width } = placeBars(points);
  const bars = points.map((p, i) => {
    const change = changes[i];
    const h = pixels(Math.abs(change), perPixel);
    const segments: Segment[] =
      h === 0 ? [] : [change > 0 ? { y: baseline - h, h, colour: UP_COLOUR } : { y: baseline, h, colour: DOWN_COLOUR }];
    const signed = change > 0 ? `+${change}` : `${change}`;
    return { x: xs[i], segments, point: p, tip: `${dateText(p.timestamp)} · ${signed} tasks` };
  });
  return { bars, gaps, baseline, width };
}

export function sparkLayout(history: SparkPoint[], height: number, mode: SparkMode): SparkLayout {
  return mode === 'delta' ? deltaLayout(history, height) : totalLayout(history, height);
}
