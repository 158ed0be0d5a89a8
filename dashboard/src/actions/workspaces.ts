// Editor workspaces: creating a project's workspace file in a colour of its own, and the refine
// workspace.
import type { AppParts, HandlerTable, Listening } from './app_parts';

export function createWorkspace(app: Pick<AppParts, 'ws'>, projectPath: string, colour: string): void {
  app.ws.send({ type: 'create_workspace', project_path: projectPath, colour });
}

export function launchRefineWorkspace(app: Pick<AppParts, 'ws'>, projectPath: string): void {
  app.ws.send({ type: 'launch_refine_workspace', project_path: projectPath });
}

// Asks for the brand colours found in the project; `onProjectColours` hears the answer.
export function detectProjectColours(app: Pick<AppParts, 'ws'>, projectPath: string): void {
  app.ws.send({ type: 'detect_project_colours', project_path: projectPath });
}

// Hands over the six-digit colours found for the project (others are dropped); answers the
// function that stops listening.
export function onProjectColours(app: Listening, projectPath: () => string, take: (colours: string[]) => void): () => void {
  return app.ws.on('detect_project_colours_result', (msg) => {
    if (msg.project_path !== projectPath()) return;
    const colours = Array.isArray(msg.colours) ? msg.colours : [];
    take(colours.filter((c): c is string => typeof c === 'string' && /^#?[0-9a-f]{6}$/i.test(c)));
  });
}

// Where the editor was or was not found, the reply says so.
function editorNote(editor: string | null | undefined): string {
  return editor ? `Opened in ${editor}` : 'No editor could open it';
}

export const handlers: HandlerTable = {
  create_workspace_result(msg, app) {
    if (msg.success === false) {
      app.toasts.show({ title: 'Workspace creation failed', message: typeof msg.message === 'string' ? msg.message : undefined });
    } else {
      app.toasts.show({ title: 'Workspace created', message: `${msg.workspace_file} · ${editorNote(msg.editor)}` });
    }
  },
  launch_refine_workspace_result(msg, app) {
    if (msg.success === false) {
      app.toasts.show({ title: 'Could not launch refine mode', message: msg.message, priority: 'high' });
    } else {
      app.toasts.show({ title: 'Refine workspace launched', message: editorNote(msg.editor) });
      app.activity.log('update', `Refine workspace for ${msg.project_path}: ${msg.workspace_file}`);
    }
  },
};
