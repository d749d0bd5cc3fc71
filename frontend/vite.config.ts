import { svelte } from '@sveltejs/vite-plugin-svelte';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Two pages share one module of common code (IPC client, texts, theme, fonts, scale,
// controller buttons). The shell embeds dist/ as it is, so keep file names content-hashed.
export default defineConfig({
  plugins: [svelte()],
  // Component tests mount Svelte's browser runtime in jsdom; the build resolves it anyway.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  base: './',
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        controller: resolve(__dirname, 'controller.html'),
      },
      output: {
        manualChunks(id) {
          if (id.includes('/src/shared/') || id.includes('/node_modules/')) return 'shared';
          return undefined;
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    environment: 'node',
    testTimeout: 20000,
  },
});
