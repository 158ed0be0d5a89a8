// Counter changes made before the watcher confirms them. Replies come back in request order on
// the one connection, so each reply settles the oldest pending change of its type; a failed reply
// puts the counters back.
import type { CounterDeltas } from './data_store';

export interface PendingChange {
  path: string;
  deltas: CounterDeltas;
  onSuccess?: (reply: Record<string, unknown>) => void;
  onFailure?: (reply: Record<string, unknown>) => void;
}

export function negate(deltas: CounterDeltas): CounterDeltas {
  const out: CounterDeltas = {};
  for (const [k, v] of Object.entries(deltas)) out[k] = -(v ?? 0);
  return out;
}

export function createOptimisticQueue(adjust: (path: string, deltas: CounterDeltas) => void) {
  const pending = new Map<string, PendingChange[]>();

  function apply(replyType: string, change: PendingChange) {
    adjust(change.path, change.deltas);
    const list = pending.get(replyType) ?? [];
    list.push(change);
    pending.set(replyType, list);
  }

  // Settles the oldest change waiting for this reply type.
  function settle(replyType: string, reply: Record<string, unknown>) {
    const change = pending.get(replyType)?.shift();
    if (!change) return;
    if (reply.success === true) change.onSuccess?.(reply);
    else {
      adjust(change.path, negate(change.deltas));
      change.onFailure?.(reply);
    }
  }

  function waiting(replyType: string): number {
    return pending.get(replyType)?.length ?? 0;
  }

  return { apply, settle, waiting };
}
