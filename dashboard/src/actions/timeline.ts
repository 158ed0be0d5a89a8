// What happened to tasks across all projects, for the history panel.
import type { HandlerTable } from './app_parts';

export const handlers: HandlerTable = {
  timeline: (msg, app) => {
    app.ui.timeline = msg;
  },
};
