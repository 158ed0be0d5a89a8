// What happened to tasks across all projects, for the history panel.
import type { AppParts, HandlerTable } from './app_parts';

export const TIMELINE_PAGE = 100;

// The first page; `before` (the oldest event's time) asks for the page after it. That page starts
// with the events held at exactly that time again (one commit can hold hundreds), so it asks for
// as many more: else a page of events of one second would come back forever.
export function loadTimeline(app: Pick<AppParts, 'ws' | 'ui'>, before?: string): void {
  app.ui.timelineLoading = before ? 'more' : 'first';
  if (!before) {
    app.ws.send({ type: 'get_timeline', limit: TIMELINE_PAGE });
    return;
  }
  const again = (app.ui.timeline?.events ?? []).filter((e) => e.timestamp === before).length;
  app.ws.send({ type: 'get_timeline', limit: TIMELINE_PAGE + again, before });
}

export const handlers: HandlerTable = {
  timeline: (msg, app) => {
    const more = app.ui.timelineLoading === 'more' && app.ui.timeline !== null;
    app.ui.timelineLoading = null;
    const events = Array.isArray(msg.events) ? msg.events : [];
    if (!more || !app.ui.timeline) {
      app.ui.timeline = { ...msg, events };
      return;
    }
    // The page after a time starts at that time, so the oldest events held may come again.
    const held = new Set(app.ui.timeline.events.map((e) => e.id));
    app.ui.timeline = {
      ...msg,
      events: [...app.ui.timeline.events, ...events.filter((e) => !held.has(e.id))],
    };
  },
};
