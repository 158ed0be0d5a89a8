import { beforeEach, describe, expect, it } from 'vitest';
import { loadColumnVisibility, loadSortState, readAutoOpenLimit, effectiveAutoOpenConditions } from './prefs';
import { useStore, type KeyValueStore } from '../browser/storage';

let data: Record<string, string>;
beforeEach(() => {
  data = {};
  const store: KeyValueStore = {
    getItem: (k) => (k in data ? data[k] : null),
    setItem: (k, v) => {
      data[k] = v;
    },
    removeItem: (k) => {
      delete data[k];
    },
  };
  useStore(store);
});

describe('stored preferences', () => {
  it.each([
    [undefined, { column: 'repo_name', direction: 'asc' }],
    ['{"column":"removed_col","direction":"desc"}', { column: 'repo_name', direction: 'asc' }],
    ['{"column":"git_status","direction":"sideways"}', { column: 'repo_name', direction: 'asc' }],
    ['not json', { column: 'repo_name', direction: 'asc' }],
    ['{"column":"git_status","direction":"desc"}', { column: 'git_status', direction: 'desc' }],
  ])('sortState %s', (raw, expected) => {
    if (raw !== undefined) data.sortState = raw;
    expect(loadSortState()).toEqual(expected);
  });

  it.each([
    ['"1"', 1],
    ['"5"', 5],
    ['3', 3],
    ['"unlimited"', 'unlimited'],
    ['4', 1],
    ['"many"', 1],
    ['{', 1],
  ])('autoOpenLimit %s', (raw, expected) => {
    data.autoOpenLimit = raw;
    expect(readAutoOpenLimit()).toBe(expected);
  });

  it('column visibility: blog becomes visible, old publishing columns fold into published', () => {
    data.columnVisibility = JSON.stringify({ homepage_url: true, published: false, test_count: false });
    const v = loadColumnVisibility();
    expect(v).toMatchObject({ blog_url: true, published: true, test_count: false, homepage_url: false, repo_name: true });
    expect(JSON.parse(data.columnVisibility)).toMatchObject({ blog_url: true, published: true, going_public: false });
  });

  it('reads defaults when storage throws', () => {
    useStore({
      getItem: () => {
        throw new Error('blocked');
      },
      setItem: () => {
        throw new Error('blocked');
      },
      removeItem: () => {},
    });
    expect(loadSortState()).toEqual({ column: 'repo_name', direction: 'asc' });
    expect(loadColumnVisibility().built_task_count).toBe(true);
  });

  it.each([
    [[], true, ['built']],
    [[], false, []],
    [['refined'], false, ['refined']],
  ])('auto-open conditions %j with auto-launch %s', (conds, on, expected) => {
    expect([...effectiveAutoOpenConditions({ autoOpenConditions: conds, autoLaunchWorkspace: on })]).toEqual(expected);
  });
});
