import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

export default defineConfig({
  plugins: [vue()],
  server: { host: '127.0.0.1', port: 5966, strictPort: true },
  preview: { host: '127.0.0.1', port: 5966, strictPort: true },
  build: {
    outDir: '.output/public',
    emptyOutDir: true,
    // The desktop app embeds the build; keep it free of inline-module tricks.
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
