import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

const i18nDir = fileURLToPath(new URL('../src/i18n', import.meta.url));

export default defineConfig({
  // Relative paths: the page is served from the application's private scheme, not from a web root.
  base: './',
  plugins: [react()],
  resolve: { alias: { '@i18n': i18nDir } },
  server: { port: 1430, strictPort: true, fs: { allow: ['.', i18nDir] } },
  build: {
    outDir: 'dist',
    // The page's security policy forbids inline scripts, so no inline preload helper either.
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testSetup.ts'],
    // ctest runs these beside the other suites: half the machine is what this runner may take.
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
