// What the browser shell serves as the page: the built-in front end under its policy header, and
// a signed front-end package from the app-data folder's ui-packages when one newer than the
// program is there (support/realProgram.ts; the package is signed with the build's development
// key, which the program trusts, by mendly-catalog-tool).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { launch, newContext } from './support/browser.ts';
import { CATALOG_TOOL_PROGRAM, DEV_KEYS_DIR, invoke, Program } from './support/realProgram.ts';

const PACKAGE_VERSION = '0.9.0';
const PACKAGE_FILES: Record<string, string> = {
  'index.html': '<!doctype html><html><body><script type="module" src="/assets/app.js"></script></body></html>',
  'assets/app.js': "document.body.dataset.ready = 'package';",
};

// ui-packages/<version> with its manifest (lower-case hashes), signed as the release tooling does.
function writeSignedPackage(appData: string): void {
  const folder = join(appData, 'ui-packages', PACKAGE_VERSION);
  const files = Object.entries(PACKAGE_FILES).map(([path, text]) => {
    const target = join(folder, path);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, text);
    return { path, sha256: createHash('sha256').update(text).digest('hex'), size: Buffer.byteLength(text) };
  });
  const manifest = { format: 1, version: PACKAGE_VERSION, min_core: '0.4.0', files };
  writeFileSync(join(folder, 'manifest.json'), JSON.stringify(manifest, null, 2));
  const signed = spawnSync(
    CATALOG_TOOL_PROGRAM,
    ['sign', folder, '--key', join(DEV_KEYS_DIR, 'signing.key'), '--key-id', 'dev'],
    { encoding: 'utf8' },
  );
  if (signed.status !== 0) throw new Error(`the package was not signed: ${signed.stderr}`);
}

// The policy violations the page reports, from before its first script.
async function watchViolations(page: Page): Promise<() => Promise<string[]>> {
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { violations: string[] }).violations = seen;
    document.addEventListener('securitypolicyviolation', (event) => seen.push(event.violatedDirective));
  });
  return () => page.evaluate(() => (window as unknown as { violations: string[] }).violations);
}

describe('the page the browser shell serves', () => {
  let browser: Browser;

  before(async () => {
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
  });

  for (const { name, prepare, active } of [
    { name: 'the built-in front end', prepare: undefined, active: 'built-in' },
    { name: 'a signed package newer than the program', prepare: writeSignedPackage, active: PACKAGE_VERSION },
  ]) {
    it(`serves ${name} under its policy header with its script running`, async () => {
      const program = await Program.start({ prepare });
      const context = await newContext(browser);
      try {
        const page = await context.newPage();
        const violations = await watchViolations(page);
        const opened = await page.goto(program.openUrl);
        assert.equal(opened?.status(), 200);
        const served = await page.goto(`${program.origin}/index.html`);
        assert.equal(served?.status(), 200);
        const policy = (await served?.allHeaders())?.['content-security-policy'] ?? '';
        assert.match(policy, /^default-src 'self';/);
        if (prepare === undefined) {
          // The built-in page's header names its script's hash beside 'self'.
          assert.match(policy, /script-src 'self'[^;]* 'sha256-/);
          await page.waitForFunction(() => document.documentElement.dataset.platform === 'windows');
          await page.locator('#root > *').first().waitFor();
        } else {
          await page.waitForFunction(() => document.body.dataset.ready === 'package');
        }
        assert.deepEqual(await violations(), []);
        const status = (await invoke(page, 'ui_status')) as { value?: { active?: unknown } };
        assert.equal(status.value?.active, active, JSON.stringify(status));
      } finally {
        await context.close();
        await program.stop();
      }
    });
  }
});
