// The watcher's background auto-refiner: the page tells it whether the feature is on and shows
// what it is doing.
import type { AutoRefineStatus } from '../api/records';
import type { AppParts, HandlerTable } from './app_parts';
import { mergeStatus, text } from './app_parts';

export function announceAutoRefineFeature(app: Pick<AppParts, 'ws'>, enabled: boolean): void {
  app.ws.send({ type: 'set_auto_refine_feature', enabled });
}

export function takeAutoRefineStatus(app: Pick<AppParts, 'ui'>, status: Partial<AutoRefineStatus> | undefined): void {
  if (status && typeof status === 'object') Object.assign(app.ui.autoRefineStatus, status);
}

export const handlers: HandlerTable = {
  auto_refine_status(msg, app) {
    mergeStatus(app.ui.autoRefineStatus, msg);
    if (msg.error) app.activity.log('error', `Auto-refine failed: ${text(msg.error)}`);
    else if (msg.running || msg.state === 'running') app.activity.log('update', `Auto-refine: ${text(msg.project ?? msg.current_project)}`);
  },
};
