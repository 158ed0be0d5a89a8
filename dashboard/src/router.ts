import { createRouter, createWebHistory } from 'vue-router';
import ProjectsPage from './pages/ProjectsPage.vue';
import PlaceholderPage from './pages/PlaceholderPage.vue';
import NotFoundPage from './pages/NotFoundPage.vue';
import RemindersPage from './pages/RemindersPage.vue';
import SettingsPage from './pages/SettingsPage.vue';
import StatsPage from './pages/StatsPage.vue';
import InboxRulesPage from './pages/InboxRulesPage.vue';

const placeholder = (path: string, title: string) => ({ path, component: PlaceholderPage, props: { title } });

export const router = createRouter({
  history: createWebHistory(),
  routes: [
    { path: '/', component: ProjectsPage },
    { path: '/settings', component: SettingsPage },
    { path: '/stats', component: StatsPage },
    { path: '/inbox-rules', component: InboxRulesPage },
    placeholder('/connectors/gmail', 'Gmail'),
    placeholder('/connectors/notion', 'Notion'),
    placeholder('/connectors/folders', 'Folders'),
    { path: '/connectors/reminders', component: RemindersPage },
    placeholder('/connectors/spotlight', 'Spotlight'),
    { path: '/:pathMatch(.*)*', component: NotFoundPage },
  ],
});
