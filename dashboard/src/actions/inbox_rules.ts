// The inbox filter file: the rules page reads, saves, previews and asks for suggestions; the inbox
// section's "+ Add filter" appends a blank rule and opens the file in the user's editor.
import type { ReplyOf } from '../api/messages';
import type { AppParts, HandlerTable, Listening } from './app_parts';
import { text } from './app_parts';

export function loadInboxFilters(app: Pick<AppParts, 'ws'>): void {
  app.ws.send({ type: 'get_inbox_filters' });
  app.ws.send({ type: 'get_filter_suggestions' });
}

export function saveInboxFilters(app: Pick<AppParts, 'ws'>, content: string): void {
  app.ws.send({ type: 'save_inbox_filters', content });
}

// The rules page listens to these while it is open.
export function onInboxFiltersContent(app: Listening, fn: (msg: ReplyOf<'inbox_filters_content'>) => void): () => void {
  return app.ws.on('inbox_filters_content', fn);
}
export function onFilterSuggestions(app: Listening, fn: (msg: ReplyOf<'filter_suggestions'>) => void): () => void {
  return app.ws.on('filter_suggestions', fn);
}
export function onInboxFiltersSaved(app: Listening, fn: (msg: ReplyOf<'inbox_filters_saved'>) => void): () => void {
  return app.ws.on('inbox_filters_saved', fn);
}

// The dry run of the text being edited.
export function previewInboxFilters(app: Pick<AppParts, 'ws'>, content: string): void {
  app.ws.send({ type: 'preview_inbox_filters', content });
}
export function onInboxFiltersPreview(app: Listening, fn: (msg: ReplyOf<'inbox_filters_preview'>) => void): () => void {
  return app.ws.on('inbox_filters_preview', fn);
}

// "+ Add filter": the toast reports the watcher's reply.
export function addInboxFilter(app: Pick<AppParts, 'ws' | 'pending' | 'toasts'>): void {
  app.pending.expect('add_inbox_filter_result', {
    onSuccess: () => app.toasts.show({ title: 'Filter added', message: 'A blank rule was added; the filter file is opening in your editor' }),
    onFailure: (reply) => app.toasts.show({ title: 'Could not add a filter', message: text(reply.error) || undefined, priority: 'high' }),
  });
  app.ws.send({ type: 'add_inbox_filter' });
}

export const handlers: HandlerTable = {
  add_inbox_filter_result: (msg, app) => app.pending.settle(msg),
};
