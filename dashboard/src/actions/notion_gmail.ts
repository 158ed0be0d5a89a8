// The Notion and Gmail connector pages: saving their settings and checking a Notion token. The
// Notion token goes to the watcher only when typed; the watcher keeps the stored one otherwise.
import type { GmailConnectorConfig, NotionConnectorConfig } from '../api/records';
import type { ReplyOf } from '../api/messages';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

type App = Pick<AppParts, 'ws' | 'settings' | 'toasts' | 'pending'>;

// Database ids as typed: one a line, trimmed, empty lines dropped.
export function linesOf(textArea: string): string[] {
  return textArea
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

// The reply carries what was stored: it wins over a settings reply that was on its way meanwhile.
function takeNotion(app: App, reply: ReplyOf<'notion_config_saved'>) {
  if (reply.config && typeof reply.config === 'object') app.settings.state.notionConnector = { ...reply.config };
  if (reply.notion_status) app.settings.state.notionStatus = reply.notion_status;
}
function takeGmail(app: App, reply: ReplyOf<'gmail_config_saved'>) {
  if (reply.config && typeof reply.config === 'object') app.settings.state.gmailConnector = { ...reply.config };
  if (reply.gmail_status) app.settings.state.gmailStatus = reply.gmail_status;
}

export function saveNotionConfig(app: App, config: NotionConnectorConfig, token: string, after?: (ok: boolean) => void): void {
  app.settings.state.notionConnector = { ...config };
  app.pending.expect('notion_config_saved', {
    onSuccess: (reply) => {
      takeNotion(app, reply);
      after?.(true);
    },
    onFailure: (reply) => {
      takeNotion(app, reply);
      app.toasts.show({ title: 'Notion settings not saved', message: text(reply.error) || undefined, priority: 'high' });
      after?.(false);
    },
  });
  app.ws.send({ type: 'save_notion_config', ...config, token });
}

export function saveGmailConfig(app: App, config: GmailConnectorConfig, after?: (ok: boolean) => void): void {
  app.settings.state.gmailConnector = { ...config };
  app.pending.expect('gmail_config_saved', {
    onSuccess: (reply) => {
      takeGmail(app, reply);
      after?.(true);
    },
    onFailure: (reply) => {
      takeGmail(app, reply);
      app.toasts.show({ title: 'Gmail settings not saved', message: text(reply.error) || undefined, priority: 'high' });
      after?.(false);
    },
  });
  app.ws.send({ type: 'save_gmail_config', ...config });
}

// Checks the typed token, or the stored one when nothing is typed.
export function testNotionConnection(app: App, token: string, done: (reply: ReplyOf<'notion_connection_tested'> | null) => void): void {
  app.pending.expect('notion_connection_tested', {
    onSuccess: (reply) => done(reply),
    onFailure: (reply) => done(reply),
    onTimeout: () => done(null),
    waitMs: 60000,
  });
  app.ws.send({ type: 'test_notion_connection', token });
}

export const handlers: HandlerTable = {
  notion_config_saved: (msg, app) => app.pending.settle(msg),
  gmail_config_saved: (msg, app) => app.pending.settle(msg),
  notion_connection_tested: (msg, app) => app.pending.settle(msg),
};
