import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { addInboxFilter } from './inbox_rules';
import { registerRootHandlers } from './root_handlers';

describe('"+ Add filter"', () => {
  it('reports the watcher’s reply, not the send', () => {
    const { page, sent, toasts, emit } = fakePage();
    registerRootHandlers(page);
    addInboxFilter(page);
    expect(sent).toEqual([{ type: 'add_inbox_filter' }]);
    expect(toasts).toHaveLength(0);
    emit({ type: 'add_inbox_filter_result', success: true });
    expect(toasts.map((t) => t.title)).toEqual(['Filter added']);
    addInboxFilter(page);
    emit({ type: 'add_inbox_filter_result', success: false, error: 'Could not add a rule: flow list' });
    expect(toasts[1]).toMatchObject({ title: 'Could not add a filter', message: 'Could not add a rule: flow list' });
  });
});
