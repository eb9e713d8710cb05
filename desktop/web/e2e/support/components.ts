// Builds the component test page (e2e/components) with Vite into a folder of its own, once per
// test file, so the components run in Chromium as the built front end would run them.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { WEB_ROOT } from './browser.ts';

export interface BuiltPage {
  folder: string;
  remove: () => void;
}

export async function buildComponentPage(): Promise<BuiltPage> {
  const folder = mkdtempSync(join(tmpdir(), 'mendly-web-components-'));
  await build({
    root: join(WEB_ROOT, 'e2e', 'components'),
    configFile: false,
    publicDir: false,
    logLevel: 'warn',
    plugins: [react()],
    build: { outDir: folder, emptyOutDir: true, modulePreload: false },
  });
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}
