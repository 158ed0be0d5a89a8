// Requests waiting for their reply, with what to do when it comes. Replies come back in request
// order on the one connection, so each reply settles the oldest waiting request of its type. A
// request may move counters at once (optimistic); a failed reply puts them back.
//
// No wait lasts for ever: without a reply within `waitMs` the counters go back, `onTimeout` runs
// (by default the page's "No answer from Ostrel") and the request counts as settled. It keeps its
// place in the queue, so a reply that comes late is matched with it and dropped rather than
// settling a younger request of the same type.
import type { ReplyOf, SettledType } from '../api/messages';
import type { CounterDeltas } from './data_store';

// The reply as it reads when `success` is S: narrowed for replies whose fields depend on it.
type Settled<R, S extends boolean> = [Extract<R, { success: S }>] extends [never] ? R : Extract<R, { success: S }>;

export interface PendingChange<R> {
  path?: string; // the repository whose counters move by `deltas` until the reply
  deltas?: CounterDeltas;
  onSuccess?: (reply: Settled<R, true>) => void;
  onFailure?: (reply: Settled<R, false>) => void;
  onTimeout?: () => void; // instead of the page's default "no answer"
  onSettled?: () => void; // after the reply or the time-out: ends a waiting state
  waitMs?: number;
}

export const DEFAULT_WAIT_MS = 20000;

export interface PendingOptions {
  waitMs?: number;
  noAnswer?: () => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

interface Waiting {
  change: PendingChange<never>;
  timer: unknown;
  expired: boolean;
}

export function negate(deltas: CounterDeltas): CounterDeltas {
  const out: CounterDeltas = {};
  for (const [k, v] of Object.entries(deltas)) out[k] = -(v ?? 0);
  return out;
}

export function createPendingReplies(adjust: (path: string, deltas: CounterDeltas) => void, options: PendingOptions = {}) {
  const pending = new Map<string, Waiting[]>();
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));

  function putBack(change: PendingChange<never>) {
    if (change.path && change.deltas) adjust(change.path, negate(change.deltas));
  }

  function arm(entry: Waiting) {
    entry.timer = setTimer(() => {
      entry.expired = true;
      putBack(entry.change);
      (entry.change.onTimeout ?? options.noAnswer)?.();
      entry.change.onSettled?.();
    }, entry.change.waitMs ?? options.waitMs ?? DEFAULT_WAIT_MS);
  }

  function expect<K extends SettledType>(replyType: K, change: PendingChange<ReplyOf<K>>) {
    if (change.path && change.deltas) adjust(change.path, change.deltas);
    const entry: Waiting = { change: change as PendingChange<never>, timer: undefined, expired: false };
    arm(entry);
    const list = pending.get(replyType) ?? [];
    list.push(entry);
    pending.set(replyType, list);
  }

  // Settles the oldest request waiting for this reply's type.
  function settle(reply: ReplyOf<SettledType>) {
    const entry = pending.get(reply.type)?.shift();
    if (!entry || entry.expired) return;
    clearTimer(entry.timer);
    const change = entry.change;
    if (reply.success === true) change.onSuccess?.(reply as never);
    else {
      putBack(change);
      change.onFailure?.(reply as never);
    }
    change.onSettled?.();
  }

  // The watcher reported progress on the oldest waiting request of this type: its wait starts over.
  function extend(replyType: SettledType) {
    const entry = pending.get(replyType)?.find((e) => !e.expired);
    if (!entry) return;
    clearTimer(entry.timer);
    arm(entry);
  }

  function waiting(replyType: SettledType): number {
    return pending.get(replyType)?.filter((e) => !e.expired).length ?? 0;
  }

  return { expect, settle, extend, waiting };
}

export type PendingReplies = ReturnType<typeof createPendingReplies>;
