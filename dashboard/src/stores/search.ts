// The header's search across every project: the text typed, the request sent once typing pauses,
// the latest answer and the hit the arrow keys point at. The watcher answers from its index; a
// reply for text that has changed since is dropped.
import { computed, reactive } from 'vue';
import type { ReplyOf } from '../api/messages';
import type { SearchGroup, SearchRepositoryHit, SearchTaskHit } from '../api/records';

export const SEARCH_DEBOUNCE_MS = 150;
export const SEARCH_LIMIT = 50;

export type SearchHit =
  | { kind: 'repository'; group: SearchGroup; repo: SearchRepositoryHit }
  | { kind: 'task'; group: SearchGroup; task: SearchTaskHit };

export interface SearchOptions {
  send: (query: string) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

// Hits in the order the dropdown lists them: group by group, repositories before tasks.
export function flattenHits(groups: SearchGroup[]): SearchHit[] {
  const hits: SearchHit[] = [];
  for (const group of groups) {
    for (const repo of group.repositories ?? []) hits.push({ kind: 'repository', group, repo });
    for (const task of group.tasks ?? []) hits.push({ kind: 'task', group, task });
  }
  return hits;
}

export function createSearch(options: SearchOptions) {
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  let timer: unknown = null;
  let sent = '';

  const state = reactive({
    query: '',
    open: false,
    waiting: false, // typed or sent, no answer for it yet
    answered: '', // the text the results are for
    results: [] as SearchGroup[],
    total: 0,
    error: '',
    active: -1,
  });
  const hits = computed(() => flattenHits(state.results));
  const noMatches = computed(() => !state.waiting && !state.error && state.answered !== '' && hits.value.length === 0);

  function cancelTimer() {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function input(text: string) {
    state.query = text;
    cancelTimer();
    const query = text.trim();
    if (!query) {
      sent = '';
      Object.assign(state, { open: false, waiting: false, answered: '', results: [], total: 0, error: '', active: -1 });
      return;
    }
    state.open = true;
    state.waiting = true;
    timer = setTimer(() => {
      timer = null;
      sent = query;
      options.send(query);
    }, SEARCH_DEBOUNCE_MS);
  }

  function receive(reply: ReplyOf<'search_results'>) {
    if (reply.query !== sent) return;
    state.waiting = timer !== null;
    state.answered = reply.query;
    if (reply.success) {
      state.results = Array.isArray(reply.results) ? reply.results : [];
      state.total = typeof reply.total === 'number' ? reply.total : 0;
      state.error = '';
    } else {
      state.results = [];
      state.total = 0;
      state.error = reply.error || 'Search failed';
    }
    state.active = hits.value.length > 0 ? 0 : -1;
  }

  // Arrow keys: the next or previous hit, round the ends.
  function move(step: 1 | -1) {
    const n = hits.value.length;
    if (n === 0) return;
    state.open = true;
    state.active = state.active < 0 ? (step > 0 ? 0 : n - 1) : (state.active + step + n) % n;
  }

  const activeHit = computed<SearchHit | null>(() => hits.value[state.active] ?? null);

  function close() {
    state.open = false;
  }

  function reopen() {
    if (state.query.trim()) state.open = true;
  }

  return { state, hits, noMatches, activeHit, input, receive, move, close, reopen, dispose: cancelTimer };
}

export type Search = ReturnType<typeof createSearch>;
