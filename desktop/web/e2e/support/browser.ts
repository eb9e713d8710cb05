// Debian's Chromium through playwright-core: headless, its background traffic off, only
// 127.0.0.1 resolvable, and every request to another address aborted.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';

export const WEB_ROOT = fileURLToPath(new URL('../..', import.meta.url));
export const CHROMIUM = process.env.MENDLY_CHROMIUM ?? '/usr/bin/chromium';

// The desktop program's web view names Windows in its user agent.
export const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36 Edg/156.0.0.0';

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      // Chromium's sandbox does not start as root, which is how CI runs.
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
}

declare global {
  interface Window {
    // What the page's policy refused, as "<directive> <address>".
    policyViolations: string[];
  }
}

export type ContextOptions = Pick<BrowserContextOptions, 'colorScheme' | 'reducedMotion' | 'viewport'>;

export async function newContext(browser: Browser, options: ContextOptions = {}): Promise<BrowserContext> {
  const context = await browser.newContext({ userAgent: WINDOWS_AGENT, colorScheme: 'light', ...options });
  await context.route('**/*', (route) =>
    new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort('blockedbyclient'),
  );
  await context.addInitScript(() => {
    const seen: string[] = [];
    window.policyViolations = seen;
    document.addEventListener('securitypolicyviolation', (event) => {
      seen.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return context;
}

// Errors the page reported: uncaught exceptions and console errors.
export function pageErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  return errors;
}

// Screenshots are kept to look at, never compared: in the build folder under ctest.
export async function keepScreenshot(page: Page, name: string): Promise<void> {
  const folder = process.env.MENDLY_WEB_SCREENSHOTS ?? join(WEB_ROOT, 'out', 'screenshots');
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`), fullPage: true });
}
