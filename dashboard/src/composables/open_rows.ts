// Rows opened in the projects table. The row opened last is named in the address by its folder
// name (?project=), and an address naming a row opens it, so a link or a reload shows the same
// row. Alt-click opens every row, or closes them all when all are open.
import { watch } from 'vue';
import { useRoute, useRouter } from 'vue-router';
import { useApp } from '../app_context';
import { folderKey } from '../view/cells';
import type { Row } from '../view/sorting';

export function useOpenRows(rows: () => Row[]) {
  const openRows = useApp().ui.openRows;
  const route = useRoute();
  const router = useRouter();

  function setProjectParam(key: string | null) {
    const query = { ...route.query };
    if (key) query.project = key;
    else delete query.project;
    router.replace({ query });
  }

  function toggleRow(row: Row, e: MouseEvent) {
    if (e.altKey) {
      const anyClosed = rows().some((r) => !openRows.has(r.repo.path));
      openRows.clear();
      if (anyClosed) rows().forEach((r) => openRows.add(r.repo.path));
      else if (route.query.project) setProjectParam(null);
      return;
    }
    const key = folderKey(row.repo.path);
    if (openRows.has(row.repo.path)) {
      openRows.delete(row.repo.path);
      if (route.query.project === key) setProjectParam(null);
    } else {
      openRows.add(row.repo.path);
      setProjectParam(key);
    }
  }

  watch(
    [() => route.query.project, rows],
    ([project]) => {
      if (typeof project !== 'string' || !project) return;
      for (const r of rows()) if (folderKey(r.repo.path) === project.toLowerCase()) openRows.add(r.repo.path);
    },
    { immediate: true },
  );

  return { openRows, toggleRow };
}
