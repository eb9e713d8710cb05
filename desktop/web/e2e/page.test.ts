// The built front end in Chromium, served from 127.0.0.1 by the test's own server, as the
// program's shells will serve it: its four files, its policy, its platform and its language.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser } from 'playwright-core';
import { keepScreenshot, launch, newContext, pageErrors, WEB_ROOT } from './support/browser.ts';
import { putFakeBridge } from './support/fakeBridge.ts';
import { serve, type StaticServer } from './support/server.ts';

const DIST = process.env.MENDLY_WEB_DIST ?? join(WEB_ROOT, 'dist');
const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' ipc: http://ipc.localhost";

describe('the built page', () => {
  let server: StaticServer;
  let elsewhere: StaticServer;
  let browser: Browser;

  before(async () => {
    server = await serve(DIST);
    // Another loopback origin, which the page's policy must not let it reach.
    elsewhere = await serve(DIST);
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    await elsewhere?.close();
  });

  it('is exactly four files: the page, one script with its map, one style sheet', () => {
    const files = readdirSync(DIST, { recursive: true, withFileTypes: true })
      .filter((entry) => entry.isFile())
      .map((entry) => join(entry.parentPath.slice(DIST.length), entry.name).replace(/^\//, ''))
      .sort();
    assert.equal(files.length, 4, files.join(', '));
    // By kind, not by place: the hashes decide how the names sort.
    const script = files.find((file) => /^assets\/index-[\w-]+\.js$/.test(file));
    assert.ok(script !== undefined, files.join(', '));
    assert.ok(files.some((file) => /^assets\/index-[\w-]+\.css$/.test(file)), files.join(', '));
    assert.ok(files.includes(`${script}.map`), files.join(', '));
    assert.ok(files.includes('index.html'), files.join(', '));
  });

  it('declares the policy, English, the title and an empty root, with no inline script', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    assert.ok(html.includes(`<meta http-equiv="Content-Security-Policy" content="${POLICY}" />`));
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<title>Mendly<\/title>/);
    assert.match(html, /<div id="root"><\/div>/);
    for (const script of html.match(/<script[^>]*>/g) ?? []) {
      assert.match(script, /^<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">$/);
    }
    assert.equal(html.match(/<script/g)?.length, 1);
  });

  it('runs under its policy with no violation, on Windows, painting the window colour', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    const errors = pageErrors(page);
    await page.goto(`${server.origin}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.platform !== undefined);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), 'windows');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(248, 250, 249)');
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    assert.deepEqual(errors, []);
    await keepScreenshot(page, 'page-light');

    // The policy is in force: the page cannot reach another origin, not even on loopback.
    const reached = await page.evaluate(
      (address) => fetch(address).then(() => true, () => false),
      `${elsewhere.origin}/index.html`,
    );
    assert.equal(reached, false);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), [
      `connect-src ${elsewhere.origin}/index.html`,
    ]);
    await context.close();
  });

  it('draws with the dark tokens under a dark colour scheme', async () => {
    const context = await newContext(browser, { colorScheme: 'dark' });
    const page = await context.newPage();
    await page.goto(`${server.origin}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.platform !== undefined);
    const look = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        scheme: root.colorScheme,
        win: root.getPropertyValue('--win').trim(),
        accent: root.getPropertyValue('--accent').trim(),
        body: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.deepEqual(look, { scheme: 'dark', win: '#131a17', accent: '#46c8a2', body: 'rgb(19, 26, 23)' });
    await keepScreenshot(page, 'page-dark');
    await context.close();
  });

  for (const address of ['/index.html', '/index.html#quick']) {
    it(`${address} speaks the program's language from the start and follows its changes`, async () => {
      const context = await newContext(browser);
      await putFakeBridge(context, { language_get: { choice: 'de', system: ['en-US'], language: 'de' } });
      const page = await context.newPage();
      await page.goto(`${server.origin}${address}`);
      await page.waitForFunction(() => document.documentElement.lang === 'de-DE');
      // The main window, signed out here, shows the sign-in layout with its language button,
      // which reads the language too.
      if (address === '/index.html') {
        await page.getByRole('combobox', { name: 'Sprache' }).waitFor();
      }
      const languageAsks = () =>
        page.evaluate(() => window.fakeBridge.calls.filter((call) => call.cmd === 'language_get').length);
      const before = await languageAsks();
      await page.evaluate(() => window.fakeBridge.emit('language', { choice: 'pt', system: [], language: 'pt' }));
      await page.waitForFunction(() => document.documentElement.lang === 'pt-BR');
      // Asked first, before anything else; the event carries the change, nothing asks again.
      assert.equal(await page.evaluate(() => window.fakeBridge.calls[0]?.cmd), 'language_get');
      assert.equal(await languageAsks(), before);
      await context.close();
    });
  }
});
