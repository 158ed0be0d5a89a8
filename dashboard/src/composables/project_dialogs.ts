// Opening the header's project dialogs, from the header, a shortcut, the desktop app's menu or the
// blank slate. Inside the desktop app the folder comes from its folder picker; in a browser the
// dialog asks for a path.
import { useApp } from '../app_context';
import { addExistingProject, scanForProjects, type ScanTarget } from '../actions/project_import';
import { inDesktopShell, pickFolder } from '../browser/shell';

export function useProjectDialogs() {
  const app = useApp();
  const { ui } = app;

  function runScan(target: ScanTarget) {
    const mode = 'machine' in target ? 'machine' : 'folder';
    ui.scanOpen = mode;
    ui.scanFound = null;
    ui.scanBusy = scanForProjects(
      app,
      target,
      (found) => {
        ui.scanFound = found;
        ui.scanOpen = mode;
      },
      () => (ui.scanBusy = false),
    );
  }

  async function startScan(mode: 'folder' | 'machine') {
    if (ui.scanBusy) {
      ui.scanOpen = ui.scanOpen ?? mode; // show the running scan
      return;
    }
    if (mode === 'machine') return runScan({ machine: true });
    if (inDesktopShell()) {
      const path = await pickFolder('Scan folder for projects');
      if (path) runScan({ path });
      return;
    }
    ui.scanFound = null;
    ui.scanOpen = 'folder';
  }

  function addExisting(path: string) {
    ui.addExistingBusy = addExistingProject(app, path, (listed) => {
      ui.addExistingBusy = false;
      if (listed) ui.addExistingOpen = false;
    });
  }

  async function startAddExisting() {
    if (ui.addExistingBusy) return;
    if (inDesktopShell()) {
      const path = await pickFolder('Add existing project');
      if (path) addExisting(path);
      return;
    }
    ui.addExistingOpen = true;
  }

  return { startScan, runScan, startAddExisting, addExisting };
}
