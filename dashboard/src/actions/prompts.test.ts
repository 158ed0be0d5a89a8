import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { broadcastPrompt, deleteBroadcastInstances, summaryText } from './prompts';
import { registerRootHandlers } from './root_handlers';
import { loadTimeline } from './timeline';

const stamp = { timestamp: '2026-01-01T00:00:00Z' };
const run = (id: string, project: string, status: string, extra: object = {}) => ({
  type: 'prompt_execution_status',
  ...stamp,
  execution_id: id,
  broadcast_guid: 'g1',
  project_path: `/p/${project}`,
  project_name: project,
  prompt_file: `/p/${project}/.in/prompt--x.md`,
  status,
  error: null,
  output: null,
  ...extra,
});

describe('prompt broadcasts', () => {
  it('"Delete from all projects" says it is under way, then reports the reply', () => {
    const { page, emit, sent, toasts } = fakePage();
    registerRootHandlers(page);
    deleteBroadcastInstances(page, 'g1');
    expect(sent).toEqual([{ type: 'delete_broadcast_instances', broadcast_guid: 'g1' }]);
    expect(toasts.map((t) => t.title)).toEqual(['Deleting broadcast']);
    emit({ type: 'delete_broadcast_instances_result', ...stamp, success: false, deleted_count: 1, failed_count: 1, message: 'Deleted 1, 1 failed', failures: null });
    expect(toasts.at(-1)).toMatchObject({ title: 'Could not delete broadcast', message: 'Deleted 1, 1 failed', priority: 'high' });
  });

  it('toasts the reply, not the send', () => {
    const { page, emit, sent, toasts } = fakePage();
    registerRootHandlers(page);
    broadcastPrompt(page, 'Update deps', ['/p/a', '/p/b'], true);
    expect(sent).toEqual([{ type: 'broadcast_prompt', title: 'Update deps', target_projects: ['/p/a', '/p/b'], execute: true }]);
    expect(toasts).toEqual([]);
    emit({ type: 'broadcast_prompt_result', ...stamp, success: true, broadcast_guid: 'g1', copied_count: 2, failed_count: 0, message: 'Broadcast 2 task(s)', failures: null });
    expect(toasts.at(-1)).toMatchObject({ title: 'Prompt running', message: 'Sent to 2 projects — running now' });

    broadcastPrompt(page, 'Again', ['/p/a', '/p/gone'], false);
    emit({
      type: 'broadcast_prompt_result',
      ...stamp,
      success: false,
      broadcast_guid: 'g2',
      copied_count: 1,
      failed_count: 1,
      message: 'Broadcast 1 task(s), 1 failed',
      failures: [{ project: '/p/gone', reason: 'Project path not found' }],
    });
    expect(toasts.at(-1)).toMatchObject({ title: 'Prompt sent with failures', message: 'Broadcast 1 task(s), 1 failed — gone: Project path not found', priority: 'high' });
  });

  it('follows each run and reports the end of the broadcast once', () => {
    const { page, emit, toasts } = fakePage();
    registerRootHandlers(page);
    for (const p of ['a', 'b', 'c']) emit(run(p, p, 'queued'));
    emit(run('a', 'a', 'running'));
    emit(run('a', 'a', 'running', { log: 'step 1\n' })); // an output push: no new log line
    expect(page.ui.promptExecutions).toHaveLength(3);
    expect(page.ui.promptExecutions[0]).toMatchObject({ status: 'running', log: 'step 1\n' });
    expect(page.ui.promptExecutions[0]).not.toHaveProperty('type');
    emit(run('a', 'a', 'completed', { output: 'ok' }));
    emit(run('b', 'b', 'failed', { error: 'Cancelled' }));
    expect(toasts).toEqual([]); // a cancelled run is not an error toast
    expect(summaryText(page.ui.promptExecutions)).toBe('1 waiting · 1 done · 1 cancelled');
    emit(run('c', 'c', 'failed', { error: 'boom' }));
    expect(toasts.map((t) => t.title ?? t.normal?.title)).toEqual(['Prompt failed: c', 'Broadcast finished']);
    expect(toasts[1]).toMatchObject({ normal: { message: '1 done, 1 failed, 1 cancelled' }, minimal: { title: 'Broadcast finished with errors' } });
  });
});

describe('history', () => {
  it('appends the next page without the events it already holds', () => {
    const { page, emit, sent } = fakePage();
    registerRootHandlers(page);
    const ev = (id: string, timestamp: string) => ({ id, timestamp, project_name: 'a', project_path: '/a', item_name: id, event_type: 'created' as const, commit_message: '' });
    loadTimeline(page);
    emit({ type: 'timeline', ...stamp, events: [ev('x', '2026-01-03'), ev('y', '2026-01-02')], has_more: true });
    loadTimeline(page, '2026-01-02');
    expect(sent.at(-1)).toEqual({ type: 'get_timeline', limit: 101, before: '2026-01-02' }); // y comes again
    emit({ type: 'timeline', ...stamp, events: [ev('y', '2026-01-02'), ev('z', '2026-01-01')], has_more: false });
    expect(page.ui.timeline?.events.map((e) => e.id)).toEqual(['x', 'y', 'z']);
    expect(page.ui.timeline?.has_more).toBe(false);
  });
});
