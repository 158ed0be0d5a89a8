// The background auto-refine strip's line: the first case that applies.
import type { AutoRefineStatus } from '../api/records';

export function autoRefineLine(s: Partial<AutoRefineStatus>): string {
  const queued = s.queued ?? 0;
  if (s.paused !== false) return 'Paused. Unrefined tasks wait until you turn this back on.';
  if (s.state === 'running' && s.current_project) {
    return `Investigating ${s.current_project}${queued > 1 ? ` · ${queued - 1} waiting` : ''}`;
  }
  if (s.state === 'error' && s.last_error) {
    return `Last run failed${s.last_project ? ` in ${s.last_project}` : ''}: ${s.last_error}`;
  }
  if (s.last_result === 'ok' && s.last_project) return `Last: ${s.last_project}${queued > 0 ? ` · ${queued} waiting` : ''}`;
  if (queued > 0) return `${queued} project${queued === 1 ? '' : 's'} with unrefined tasks`;
  return 'Watching for unrefined tasks';
}
