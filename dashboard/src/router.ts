import { createRouter, createWebHistory } from 'vue-router';
import ProjectsPage from './pages/ProjectsPage.vue';
import PlaceholderPage from './pages/PlaceholderPage.vue';
import NotFoundPage from './pages/NotFoundPage.vue';

// Every page but the projects table loads when first visited: the first screen parses only what
// it draws.
const RemindersPage = () => import('./pages/RemindersPage.vue');
const SettingsPage = () => import('./pages/SettingsPage.vue');
const StatsPage = () => import('./pages/StatsPage.vue');
const InboxRulesPage = () => import('./pages/InboxRulesPage.vue');
const FoldersPage = () => import('./pages/connectors/FoldersPage.vue');
const PhotosPage = () => import('./pages/connectors/PhotosPage.vue');
const SpotlightPage = () => import('./pages/connectors/SpotlightPage.vue');
const NotionPage = () => import('./pages/NotionPage.vue');
const GmailPage = () => import('./pages/GmailPage.vue');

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
