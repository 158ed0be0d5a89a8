import { describe, expect, it } from 'vitest';
import { FEATURE_FLAGS } from '../stores/flags';
import { FLAG_INFO, matchesFilter, rebuildStateText } from './flags_dock';

describe('flags dock', () => {
  it('lists every feature flag in the stored order, then the context-menu switch', () => {
    expect(FLAG_INFO.map((f) => f.key)).toEqual([...FEATURE_FLAGS, 'enableItemContextMenu']);
  });

  it.each([
    ['', true],
    ['SPARK', true], // description
    ['feature', true], // section name
    ['kelpify', false],
  ])('filter %j', (q, shown) => {
    expect(matchesFilter({ section: 'Feature flags', label: 'Toolbar stats & sparkline', description: 'Sparkline and task counts in Projects' }, q)).toBe(shown);
  });

  it('rebuild state', () => {
    expect(rebuildStateText(undefined, undefined)).toBe('Idle');
    expect(rebuildStateText('running', 'cursor')).toBe('Rebuilding… · cursor');
  });
});
