// The watcher's and the router's settings, and control of the router service.
import type { RequestOf } from '../api/messages';
import type { AppParts, HandlerTable } from './app_parts';

export function controlService(app: Pick<AppParts, 'ws'>, action: RequestOf<'service_control'>['action']): void {
  app.ws.send({ type: 'service_control', action });
}

export const handlers: HandlerTable = {
  settings: (msg, app) => app.settings.fill(msg),
  settings_saved: (msg, app) => app.settings.setSaveState(msg.success === true ? 'saved' : 'error'),
  service_control_result: (msg, app) => app.settings.takeServiceStatus(msg.service_status),
};
