// The front end's build (one page, one script with its map, one style sheet: nothing else, so
// the program's asset table holds exactly four files) and its unit tests.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // Nothing is copied as it is: icons are inline SVG and the fonts are the system's.
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 0,
    // The page's policy allows scripts of its own origin only; the preload helper's script is
    // not needed with a single chunk.
    modulePreload: false,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'jsdom',
    // The program's web view names Windows, so the screens under test speak of the PC as there.
    environmentOptions: {
      jsdom: {
        userAgent:
          'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36 Edg/156.0.0.0',
      },
    },
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // ctest runs these beside the C++ tests; on a loaded two-core machine a screen test can take
    // longer than Vitest's default 5 s without anything being wrong.
    testTimeout: 30_000,
    unstubGlobals: true,
  },
});
