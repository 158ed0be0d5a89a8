import { describe, expect, it } from 'vitest';
import { fakePage } from '../test_support/fake_page';
import { flattenHits } from '../stores/search';
import type { SearchGroup } from '../api/records';
import { openSearchHit, sendSearch } from './search';

const results: SearchGroup[] = [
  {
    project_id: '/h/shop',
    project_name: 'shop',
    project_path: '/h/shop',
    repositories: [{ key: '/h/shop', name: 'shop', path: '/h/shop', description: 'Shop', tech_stack: [], matched: ['name'] }],
    tasks: [
      {
        title: 'Checkout',
        path: '/h/shop/.in/refined/checkout.md',
        column: 'refined',
        readiness: 'refined',
        roadmap: 'now',
        done_when: 'A receipt is mailed',
        repository_key: '/h/shop',
        repository_name: 'shop',
        repository_path: '/h/shop',
        matched: ['done_when'],
      },
    ],
  },
];
const [repoHit, taskHit] = flattenHits(results);

function pageWithShop() {
  const fake = fakePage();
  fake.data.replaceAll({
    projects: [{ project_id: '/h/shop', project_name: 'shop', repos: [{ path: '/h/shop', repo_name: 'shop', pending_task_count: 0 }] }],
  });
  const pushed: unknown[] = [];
  return { ...fake, router: { push: (to: unknown) => (pushed.push(to), Promise.resolve()) }, pushed };
}

describe('search actions', () => {
  it('asks the watcher with the page limit', () => {
    const { page, sent } = fakePage();
    sendSearch(page, 'login page');
    expect(sent).toEqual([{ type: 'search', query: 'login page', limit: 50 }]);
  });

  it.each([
    ['a task: its row opens and its card is asked for', taskHit, { repoPath: '/h/shop', taskPath: '/h/shop/.in/refined/checkout.md' }],
    ['a repository: its row opens', repoHit, null],
  ])('opening %s', (_, hit, reveal) => {
    const { page, router, pushed } = pageWithShop();
    openSearchHit(page, router, hit);
    expect(page.ui.openRows.has('/h/shop')).toBe(true);
    expect(page.ui.revealTask).toEqual(reveal);
    expect(pushed).toEqual([{ path: '/', query: { project: 'shop' } }]);
  });

  it('lifts the table filters that hide the row, and only those times', () => {
    const { page, router } = pageWithShop();
    page.prefs.flags.featureRepoFilter = true;
    page.prefs.searchQuery = 'shop';
    page.prefs.projectTypeFilter = 'all';
    openSearchHit(page, router, taskHit);
    expect(page.prefs.searchQuery).toBe('shop'); // the row was shown: the filter stays

    page.prefs.searchQuery = 'nothing like it';
    page.prefs.projectTypeFilter = 'commit';
    openSearchHit(page, router, taskHit);
    expect(page.prefs.searchQuery).toBe('');
    expect(page.prefs.projectTypeFilter).toBe('all');
  });
});
