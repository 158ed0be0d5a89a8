import { describe, expect, it } from 'vitest';
import type { ReplyOf } from '../api/messages';
import type { SearchGroup } from '../api/records';
import { createSearch, flattenHits, SEARCH_DEBOUNCE_MS } from './search';

function group(name: string, repos: string[], tasks: string[]): SearchGroup {
  return {
    project_id: `/h/${name}`,
    project_name: name,
    project_path: `/h/${name}`,
    repositories: repos.map((r) => ({ key: `/h/${r}`, name: r, path: `/h/${r}`, description: '', tech_stack: [], matched: ['name'] })),
    tasks: tasks.map((t) => ({
      title: t,
      path: `/h/${name}/.in/refined/${t}.md`,
      column: 'refined',
      readiness: 'refined',
      roadmap: 'now',
      done_when: '',
      repository_key: `/h/${name}`,
      repository_name: name,
      repository_path: `/h/${name}`,
      matched: ['title'],
    })),
  };
}

const ok = (query: string, results: SearchGroup[], total = flattenHits(results).length): ReplyOf<'search_results'> => ({
  type: 'search_results',
  timestamp: 't',
  query,
  success: true,
  results,
  total,
});

// A search with a hand-driven clock: `tick` runs the timers that are due.
function harness() {
  const sent: string[] = [];
  let now = 0;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let next = 0;
  const search = createSearch({
    send: (q) => sent.push(q),
    setTimer: (fn, ms) => {
      timers.push({ at: now + ms, fn, id: ++next });
      return next;
    },
    clearTimer: (id) => (timers = timers.filter((t) => t.id !== id)),
  });
  const tick = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    due.forEach((t) => t.fn());
  };
  return { search, sent, tick };
}

describe('search', () => {
  it('sends once typing pauses, and only the last text', () => {
    const { search, sent, tick } = harness();
    search.input('lo');
    tick(SEARCH_DEBOUNCE_MS - 1);
    search.input('login ');
    tick(SEARCH_DEBOUNCE_MS - 1);
    expect(sent).toEqual([]);
    expect(search.state.waiting).toBe(true);
    tick(1);
    expect(sent).toEqual(['login']);
  });

  it('drops a reply for text that has changed since, and clears everything for blank text', () => {
    const { search, sent, tick } = harness();
    search.input('log');
    tick(SEARCH_DEBOUNCE_MS);
    search.input('login');
    tick(SEARCH_DEBOUNCE_MS);
    expect(sent).toEqual(['log', 'login']);
    search.receive(ok('log', [group('old', [], ['Stale'])]));
    expect(search.hits.value).toEqual([]);
    search.receive(ok('login', [group('web', [], ['Login page'])]));
    expect(search.hits.value.map((h) => h.kind === 'task' && h.task.title)).toEqual(['Login page']);
    expect(search.state.waiting).toBe(false);
    expect(search.state.active).toBe(0);

    search.input('   ');
    tick(SEARCH_DEBOUNCE_MS);
    expect(sent).toHaveLength(2);
    expect(search.state).toMatchObject({ open: false, results: [], active: -1, answered: '' });
    // A late reply for the cleared text changes nothing.
    search.receive(ok('login', [group('web', [], ['Login page'])]));
    expect(search.hits.value).toEqual([]);
  });

  it.each([
    ['no hits', ok('zebra', []), { noMatches: true, error: '' }],
    ['a refusal', { type: 'search_results', timestamp: 't', query: 'zebra', success: false, error: 'Search is not available' } as ReplyOf<'search_results'>, { noMatches: false, error: 'Search is not available' }],
  ])('says so for %s', (_, reply, expected) => {
    const { search, tick } = harness();
    search.input('zebra');
    expect(search.noMatches.value).toBe(false); // not before the answer
    tick(SEARCH_DEBOUNCE_MS);
    search.receive(reply);
    expect({ noMatches: search.noMatches.value, error: search.state.error }).toEqual(expected);
  });

  it('lists hits group by group, repositories first, and the arrow keys go round', () => {
    const { search, tick } = harness();
    search.input('a');
    tick(SEARCH_DEBOUNCE_MS);
    search.receive(ok('a', [group('web', ['web'], ['A1', 'A2']), group('cli', [], ['A3'])]));
    const names = search.hits.value.map((h) => (h.kind === 'task' ? h.task.title : h.repo.name));
    expect(names).toEqual(['web', 'A1', 'A2', 'A3']);
    const walk: number[] = [];
    for (const step of [1, 1, 1, 1, -1, -1] as const) {
      search.move(step);
      walk.push(search.state.active);
    }
    expect(walk).toEqual([1, 2, 3, 0, 3, 2]);
    expect(search.activeHit.value?.kind === 'task' && search.activeHit.value.task.title).toBe('A2');
  });
});
