// Requests waiting for their reply, with what to do when it comes. Replies come back in request
// order on the one connection, so each reply settles the oldest waiting request of its type. A
// request may move counters at once (optimistic); a failed reply puts them back.
import type { ReplyOf, SettledType } from '../api/messages';
import type { CounterDeltas } from './data_store';

// The reply as it reads when `success` is S: narrowed for replies whose fields depend on it.
type Settled<R, S extends boolean> = [Extract<R, { success: S }>] extends [never] ? R : Extract<R, { success: S }>;

export interface PendingChange<R> {
  path?: string; // the repository whose counters move by `deltas` until the reply
  deltas?: CounterDeltas;
  onSuccess?: (reply: Settled<R, true>) => void;
  onFailure?: (reply: Settled<R, false>) => void;
}

export function negate(deltas: CounterDeltas): CounterDeltas {
  const out: CounterDeltas = {};
  for (const [k, v] of Object.entries(deltas)) out[k] = -(v ?? 0);
  return out;
}

export function createPendingReplies(adjust: (path: string, deltas: CounterDeltas) => void) {
  const pending = new Map<string, PendingChange<never>[]>();

  function expect<K extends SettledType>(replyType: K, change: PendingChange<ReplyOf<K>>) {
    if (change.path && change.deltas) adjust(change.path, change.deltas);
    const list = pending.get(replyType) ?? [];
    list.push(change as PendingChange<never>);
    pending.set(replyType, list);
  }

  // Settles the oldest change waiting for this reply's type.
  function settle(reply: ReplyOf<SettledType>) {
    const change = pending.get(reply.type)?.shift() as PendingChange<never> | undefined;
    if (!change) return;
    if (reply.success === true) change.onSuccess?.(reply as never);
    else {
      if (change.path && change.deltas) adjust(change.path, negate(change.deltas));
      change.onFailure?.(reply as never);
    }
  }

  function waiting(replyType: SettledType): number {
    return pending.get(replyType)?.length ?? 0;
  }

  return { expect, settle, waiting };
}

export type PendingReplies = ReturnType<typeof createPendingReplies>;
