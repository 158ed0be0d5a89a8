// Broadcast prompts running in projects: one execution record per project and run.
import type { PromptExecution } from '../api/records';
import type { AppParts, HandlerTable } from './app_parts';
import { text } from './app_parts';

export function takePromptExecutions(app: Pick<AppParts, 'ui'>, executions: PromptExecution[] | undefined): void {
  if (Array.isArray(executions)) app.ui.promptExecutions = executions;
}

export const handlers: HandlerTable = {
  prompt_execution_status(msg, app) {
    const list = app.ui.promptExecutions;
    const i = list.findIndex((e) => e.execution_id === msg.execution_id);
    const entry: Partial<PromptExecution> & { type?: string } = { ...(i >= 0 ? list[i] : {}), ...msg };
    delete entry.type;
    if (i >= 0) list.splice(i, 1, entry);
    else list.push(entry);
    const project = text(msg.project_name);
    if (msg.status === 'failed') {
      app.toasts.show({ title: `Prompt failed: ${project}`, message: text(msg.error) || undefined, duration: 8000, priority: 'high' });
      app.activity.log('error', `Broadcast prompt failed in ${project}: ${text(msg.error)}`);
    } else if (msg.status === 'running') app.activity.log('update', `Broadcast prompt running in ${project}`);
    else if (msg.status === 'completed') app.activity.log('update', `Broadcast prompt completed in ${project}`);
  },

  prompt_executions(msg, app) {
    app.ui.promptExecutions = Array.isArray(msg.executions) ? msg.executions : [];
  },
};
