// What happened to tasks across all projects, for the history panel.
import type { AppParts, HandlerTable } from './app_parts';

export const TIMELINE_PAGE = 100;

// The first page; `before` (the oldest event's time) asks for the page after it.
export function loadTimeline(app: Pick<AppParts, 'ws' | 'ui'>, before?: string): void {
  app.ui.timelineLoading = before ? 'more' : 'first';
  app.ws.send(before ? { type: 'get_timeline', limit: TIMELINE_PAGE, before } : { type: 'get_timeline', limit: TIMELINE_PAGE });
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
