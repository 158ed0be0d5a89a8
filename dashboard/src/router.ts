import { createRouter, createWebHistory } from 'vue-router';
import ProjectsPage from './pages/ProjectsPage.vue';
import PlaceholderPage from './pages/PlaceholderPage.vue';
import NotFoundPage from './pages/NotFoundPage.vue';
import RemindersPage from './pages/RemindersPage.vue';
import SettingsPage from './pages/SettingsPage.vue';
import StatsPage from './pages/StatsPage.vue';
import InboxRulesPage from './pages/InboxRulesPage.vue';
import FoldersPage from './pages/connectors/FoldersPage.vue';
import PhotosPage from './pages/connectors/PhotosPage.vue';
import SpotlightPage from './pages/connectors/SpotlightPage.vue';
import NotionPage from './pages/NotionPage.vue';
import GmailPage from './pages/GmailPage.vue';

const placeholder = (path: string, title: string) => ({ path, component: PlaceholderPage, props: { title } });

export const router = createRouter({
  history: createWebHistory(),
  routes: [
    { path: '/', component: ProjectsPage },
    { path: '/settings', component: SettingsPage },
    { path: '/stats', component: StatsPage },
    { path: '/inbox-rules', component: InboxRulesPage },
    { path: '/connectors/gmail', component: GmailPage },
    { path: '/connectors/notion', component: NotionPage },
    { path: '/connectors/folders', component: FoldersPage },
    { path: '/connectors/reminders', component: RemindersPage },
    { path: '/connectors/spotlight', component: SpotlightPage },
    { path: '/connectors/photos', component: PhotosPage },
    { path: '/:pathMatch(.*)*', component: NotFoundPage },
  ],
});
