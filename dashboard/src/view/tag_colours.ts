// Colours of Finder tags and tech-stack labels.
import { platformWords } from './platform_words';

const FINDER: Record<string, string> = {
  red: '#ff6961',
  orange: '#ffb347',
  yellow: '#fdfd96',
  green: '#77dd77',
  blue: '#89cff0',
  purple: '#cda4de',
  gray: '#888888',
  grey: '#888888',
};

const TECH: Record<string, string> = {
  Astro: '#ff5d01',
  Bootstrap: '#7952b3',
  'Browser Extension': '#4285f4',
  Bun: '#fbf0df',
  Cypress: '#17202c',
  Docker: '#2496ed',
  Electron: '#47848f',
  Eleventy: '#222222',
  EventKit: '#ff3b30',
  Express: '#404d59',
  Gatsby: '#663399',
  'GitHub Actions': '#2088ff',
  Go: '#00add8',
  Jekyll: '#cc0000',
  Jest: '#c21325',
  Netlify: '#00c7b7',
  'Next.js': '#111111',
  'Node.js': '#5fa04e',
  Nuxt: '#00dc82',
  PHP: '#777bb4',
  Pipenv: '#3775a9',
  Playwright: '#2ead33',
  Poetry: '#60a5fa',
  Prisma: '#2d3748',
  Python: '#3776ab',
  React: '#61dafb',
  Rollup: '#ec4a3f',
  Ruby: '#cc342d',
  Rust: '#dea584',
  Svelte: '#ff3e00',
  Tailwind: '#38bdf8',
  TypeScript: '#3178c6',
  Vercel: '#000000',
  Vite: '#646cff',
  Vitest: '#6e9f18',
  Vue: '#42b883',
  Webpack: '#8dd6f9',
  Yarn: '#2c8ebb',
  Xcode: '#147efb',
  macOS: '#999999',
  npm: '#cb3837',
  pnpm: '#f69220',
  pytest: '#0a9edc',
};

export function isLight(hex: string): boolean {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex);
  if (!m) return false;
  const n = parseInt(m[1], 16);
  const r = (n >> 16) & 255;
  const g = (n >> 8) & 255;
  const b = n & 255;
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.55;
}

export interface TagStyle {
  background: string | null; // null: the muted colours
  color: string | null;
  tooltip: string;
}

export function tagStyle(tag: string, isFinderTag: boolean): TagStyle {
  const finder = FINDER[tag.toLowerCase()];
  if (isFinderTag && finder) return { background: finder, color: '#1a1a1a', tooltip: `${platformWords.tag}: ${tag}` };
  const tech = TECH[tag];
  const tooltip = isFinderTag ? `${platformWords.tag}: ${tag}` : `Tech: ${tag}`;
  if (!isFinderTag && tech) return { background: tech, color: isLight(tech) ? '#1a1a1a' : '#ffffff', tooltip };
  return { background: null, color: null, tooltip };
}
