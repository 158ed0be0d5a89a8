import { describe, expect, it } from 'vitest';
import { badgeSize, benchmarkSummary, doneDelta, kelpify, memorySize, showMemoryBadges } from './stats';
import type { SparkPoint } from './sparkline';
import type { Repo } from '../api/records';

const H = 3600 * 1000;
const NOW = Date.UTC(2026, 0, 10);
const point = (hoursAgo: number, built: number, closed = 0): SparkPoint => ({
  timestamp: new Date(NOW - hoursAgo * H).toISOString(),
  closed,
  built,
  refined: 0,
  auto_refined: 0,
  unrefined: 0,
  usability_issues: 0,
});

describe('done deltas', () => {
  it.each([
    ['fell by 3 in 24 hours', [point(30, 10), point(20, 8), point(0, 7)], '-3'],
    ['rose by 2', [point(48, 1, 1), point(1, 2, 2)], '+2'],
    ['no point older than the window: from the first', [point(5, 4), point(0, 6)], '+2'],
    ['one point', [point(0, 6)], '—'],
  ])('%s', (_name, history, expected) => {
    expect(doneDelta(history, 24 * H, NOW)).toBe(expected);
  });
});

describe('stats figures', () => {
  it('sums up benchmark runs over the successful ones', () => {
    expect(benchmarkSummary([{ success: true, total_seconds: 12.34 }, { success: false, total_seconds: 1 }])).toEqual({
      latest: '12.3s',
      average: '12.3s',
      best: '12.3s',
      runs: 1,
    });
    expect(benchmarkSummary([]).latest).toBe('—');
  });

  it('reads the standards scores', () => {
    expect(kelpify([{ path: 'a', repo_name: 'a' }]).average).toBe('—');
    const repos: Repo[] = [
      { path: 'a', repo_name: 'a', adherence_score: 1, adherence_total: 2, adherence_required_total: 1, adherence_required_met: 1, adherence_missing: [{ label: 'README' }] },
      { path: 'b', repo_name: 'b', adherence_score: 2, adherence_total: 2, adherence_required_total: 2, adherence_required_met: 1, adherence_missing: [{ label: 'README' }, { label: 'Tests' }] },
    ];
    expect(kelpify(repos)).toEqual({ average: '75%', allMust: '1 / 2', missing: [{ label: 'README', count: 2 }, { label: 'Tests', count: 1 }] });
  });

  it.each([
    [512.4, '512 MB', '512M'],
    [1024, '1.0 GB', '1.0G'],
    [2355.2, '2.3 GB', '2.3G'],
  ])('%s MB reads %s and %s', (mb, text, badge) => {
    expect(memorySize(mb)).toBe(text);
    expect(badgeSize(mb)).toBe(badge);
  });

  it('shows memory badges only under 20 percent free', () => {
    const procs = [{ name: 'Ostrel', mb: 900, level: 'green' as const }];
    expect(showMemoryBadges(19.9, procs)).toBe(true);
    expect(showMemoryBadges(20, procs)).toBe(false);
    expect(showMemoryBadges(null, procs)).toBe(false);
    expect(showMemoryBadges(5, [])).toBe(false);
  });
});
