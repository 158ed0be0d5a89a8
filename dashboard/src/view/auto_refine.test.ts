import { describe, expect, it } from 'vitest';
import { autoRefineLine } from './auto_refine';

describe('auto-refine strip', () => {
  it('says the first case that applies', () => {
    const cases: [object, string][] = [
      [{}, 'Paused. Unrefined tasks wait until you turn this back on.'],
      [{ paused: false, state: 'running', current_project: 'acme', queued: 3 }, 'Investigating acme · 2 waiting'],
      [{ paused: false, state: 'running', current_project: 'acme', queued: 1 }, 'Investigating acme'],
      [{ paused: false, state: 'error', last_error: 'boom', last_project: 'acme' }, 'Last run failed in acme: boom'],
      [{ paused: false, state: 'idle', last_result: 'ok', last_project: 'acme', queued: 2 }, 'Last: acme · 2 waiting'],
      [{ paused: false, state: 'idle', queued: 1 }, '1 project with unrefined tasks'],
      [{ paused: false, state: 'idle', queued: 0 }, 'Watching for unrefined tasks'],
    ];
    for (const [status, line] of cases) expect(autoRefineLine(status)).toBe(line);
  });
});
