// The replies and pushes the whole page listens to, registered once at start before connecting.
// Each concern's file keeps its own table; this is the list of those tables. A panel that waits
// for a reply of its own listens through its concern's file while it is open.
import type { Reply, ReplyType } from '../api/messages';
import type { WsClient } from '../api/ws_client';
import * as autoRefine from './auto_refine';
import * as desktopRebuild from './desktop_rebuild';
import * as folders from './folders';
import * as inbox from './inbox';
import * as inboxRules from './inbox_rules';
import * as notionGmail from './notion_gmail';
import * as opening from './opening';
import type { AppParts, HandlerTable } from './app_parts';
import * as projectImport from './project_import';
import * as projects from './projects';
import * as prompts from './prompts';
import * as reminders from './reminders';
import * as settings from './settings';
import * as snapshots from './snapshots';
import * as tasks from './tasks';
import * as timeline from './timeline';
import * as workspaces from './workspaces';

export const ROOT_TABLES: HandlerTable[] = [
  snapshots.handlers,
  reminders.handlers,
  inbox.handlers,
  inboxRules.handlers,
  autoRefine.handlers,
  desktopRebuild.handlers,
  prompts.handlers,
  folders.handlers,
  opening.handlers,
  settings.handlers,
  notionGmail.handlers,
  projects.handlers,
  projectImport.handlers,
  tasks.handlers,
  workspaces.handlers,
  timeline.handlers,
];

// Answers the functions that remove the handlers again.
export function registerRootHandlers(app: AppParts & { ws: Pick<WsClient, 'on' | 'send'> }): Array<() => void> {
  const offs: Array<() => void> = [];
  for (const table of ROOT_TABLES) {
    for (const [type, handle] of Object.entries(table) as [ReplyType, (msg: Reply, app: AppParts) => void][]) {
      offs.push(app.ws.on(type, (msg) => handle(msg, app)));
    }
  }
  return offs;
}
