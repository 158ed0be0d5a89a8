// Start at login: the watcher writes or removes the desktop's autostart entry for the app. The
// switch shows the state the watcher reports, and the toast reports its answer.
import type { AppContext } from './app_context';

export function setStartAtLogin(
  app: { ws: Pick<AppContext['ws'], 'on' | 'send'>; toasts: Pick<AppContext['toasts'], 'show'> },
  enabled: boolean,
  showState: (enabled: boolean) => void,
): void {
  const off = app.ws.on('set_start_at_login_result', (reply) => {
    off();
    showState(reply.enabled === true);
    if (reply.success === true) {
      app.toasts.show({ title: reply.enabled === true ? 'Ostrel starts at login' : 'Ostrel no longer starts at login' });
    } else {
      const message = typeof reply.error === 'string' ? reply.error : undefined;
      app.toasts.show({ title: 'Could not change start at login', message, priority: 'high' });
    }
  });
  app.ws.send({ type: 'set_start_at_login', enabled });
}
