// The built front end in both windows of the program, main and quick, against a stand-in for the
// program (support/fakeProgram.ts) until the browser shell lands; pages served by the test's own
// server on 127.0.0.1, as the shell will serve them.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext } from 'playwright-core';
import { keepScreenshot, launch, newContext, pageErrors, WEB_ROOT } from './support/browser.ts';
import type { FakeProgram } from './support/fakeProgram.ts';
import { signedInProgram } from './support/program.ts';
import { serve, type StaticServer } from './support/server.ts';

const DIST = process.env.MENDLY_WEB_DIST ?? join(WEB_ROOT, 'dist');

const program = signedInProgram;

describe('the windows of the program', () => {
  let server: StaticServer;
  let browser: Browser;

  before(async () => {
    server = await serve(DIST);
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function windows(fake: FakeProgram, clock = false): Promise<BrowserContext> {
    const context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    if (clock) {
      // Paused, so that only the test moves the pages' time: on a loaded machine a clock that
      // flows with the real one passes the update's 15 s while the windows are still opening.
      const start = Date.now();
      await context.clock.install({ time: start });
      await context.clock.pauseAt(start + 1_000);
    }
    await fake.attach(context);
    return context;
  }

  it('reports each window’s screens once and looks for an update once, 15,000 ms after the first render', async () => {
    const fake = program();
    const context = await windows(fake, true);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    const errors = pageErrors(main);
    await fake.openWindow(context, 'quick', `${server.origin}/index.html#quick`);
    await main.locator('[data-screen="home"]').waitFor();
    await main.clock.runFor(14_000);
    assert.equal(fake.asked('update_check').length, 0);
    await main.clock.runFor(1_000);
    await main.waitForFunction(() => true);
    assert.deepEqual(fake.asked('update_check').map((call) => call.window), ['main']);
    await main.clock.runFor(60_000);
    assert.equal(fake.asked('update_check').length, 1);
    assert.deepEqual(fake.asked('ui_ready').map((call) => call.window).sort(), ['main', 'quick']);
    // The quick bar asks nothing of the session or the sign-in.
    assert.deepEqual(
      fake.asked('snapshot').concat(fake.asked('auth_state'), fake.asked('scan_last')).filter((call) => call.window === 'quick'),
      [],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('carries a language chosen in the main window to the quick bar', async () => {
    const fake = program({ auth_state: () => ({ state: 'signed_out' }) });
    const context = await windows(fake);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    const quick = await fake.openWindow(context, 'quick', `${server.origin}/index.html#quick`);
    await main.getByRole('heading', { name: 'Welcome to Mendly' }).waitFor();
    await main.getByRole('combobox', { name: 'Language' }).selectOption('de');
    await quick.waitForFunction(() => document.documentElement.lang === 'de-DE');
    await main.getByRole('heading', { name: 'Willkommen bei Mendly' }).waitFor();
    assert.deepEqual(fake.asked('language_set').map((call) => [call.window, call.args]), [['main', { choice: 'de' }]]);
    await keepScreenshot(main, 'sign-in-german');
    await context.close();
  });

  it('does nothing with a file dropped where no screen takes it', async () => {
    const fake = program({ auth_state: () => ({ state: 'signed_out' }) });
    const context = await windows(fake);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    await main.getByRole('heading', { name: 'Welcome to Mendly' }).waitFor();
    // Whether the page cancelled each drag event, seen after every listener of the page's own.
    await main.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { dragsSeen: string[] }).dragsSeen = seen;
      for (const type of ['dragover', 'drop']) {
        window.addEventListener(type, (event) => seen.push(`${type} ${event.defaultPrevented ? 'cancelled' : 'left'}`));
      }
    });
    // A real drag of a file from outside the page, through the browser's own input.
    const input = await context.newCDPSession(main);
    const data = { items: [], files: [join(WEB_ROOT, 'package.json')], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop'] as const) {
      await input.send('Input.dispatchDragEvent', { type, x: 380, y: 300, data });
    }
    // Every drag-over cancelled (else the page would never see the drop), and the drop too.
    const seen = new Set(await main.evaluate(() => (window as unknown as { dragsSeen: string[] }).dragsSeen));
    assert.deepEqual([...seen].sort(), ['dragover cancelled', 'drop cancelled']);
    assert.equal(main.url(), `${server.origin}/index.html`);
    await main.getByRole('heading', { name: 'Welcome to Mendly' }).waitFor();
    await context.close();
  });

  it('signs in with an e-mail code, a wrong code first', async () => {
    let signedIn = false;
    const fake = program({
      auth_state: () => ({ state: 'signed_out' }),
      auth_request_code: () => null,
      auth_verify_code: (args) => {
        if (args.code !== '482913') {
          return { ok: false, error: 'code_invalid' };
        }
        signedIn = true;
        return { ok: true, email: String(args.email), device_id: 'd_1' };
      },
    });
    const context = await windows(fake);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    const errors = pageErrors(main);
    await main.getByRole('textbox', { name: 'Email address' }).fill(' ana@example.com ');
    await main.getByRole('textbox', { name: 'Email address' }).press('Enter');
    const code = main.getByRole('textbox', { name: '6-digit code' });
    await code.fill('111111');
    await main.getByRole('button', { name: 'Sign in', exact: true }).click();
    await main.getByText('That code is wrong or has expired. Check the email, or send a new code.').waitFor();
    await keepScreenshot(main, 'sign-in-wrong-code');
    await code.fill('482 913');
    await main.getByRole('button', { name: 'Sign in', exact: true }).click();
    await main.locator('[data-screen="home"]').waitFor();
    assert.equal(signedIn, true);
    assert.deepEqual(
      fake.asked('auth_verify_code').map((call) => call.args),
      [
        { email: 'ana@example.com', code: '111111' },
        { email: 'ana@example.com', code: '482913' },
      ],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('signs in in the browser, through the step that asks for an address', async () => {
    const fake = program({
      auth_state: () => ({ state: 'signed_out' }),
      auth_oauth_start: () => null,
      auth_request_code: () => null,
      auth_oauth_continue: (args) => ({ outcome: 'signed_in', email: String(args.email), device_id: 'd_2' }),
    });
    const context = await windows(fake);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    // Microsoft first on Windows.
    await main.getByRole('button', { name: 'Sign in with Google' }).waitFor();
    assert.deepEqual(await main.locator('.providerButton').allTextContents(), ['Sign in with Microsoft', 'Sign in with Google']);
    await main.getByRole('button', { name: 'Sign in with Google' }).click();
    await main.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
    assert.deepEqual(fake.asked('auth_oauth_start').map((call) => call.args), [{ provider: 'google' }]);
    // The provider gave no address the service trusts.
    await fake.emit('sign_in', { outcome: 'email_needed', provider: 'google', email: null }, ['main']);
    await main.getByRole('heading', { name: 'One more step' }).waitFor();
    await keepScreenshot(main, 'sign-in-one-more-step');
    await main.getByRole('textbox', { name: 'Email address' }).fill('ana@example.com');
    await main.getByRole('button', { name: 'Send code' }).click();
    await main.getByRole('textbox', { name: '6-digit code' }).fill('123456');
    await main.getByRole('button', { name: 'Sign in', exact: true }).click();
    await main.locator('[data-screen="home"]').waitFor();
    assert.deepEqual(fake.asked('auth_oauth_continue').map((call) => call.args), [
      { email: 'ana@example.com', emailCode: '123456' },
    ]);
    await context.close();
  });

  it('lets text dragged onto the e-mail field go in', async () => {
    const fake = program({ auth_state: () => ({ state: 'signed_out' }) });
    const context = await windows(fake);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    const field = main.getByRole('textbox', { name: 'Email address' });
    const box = await field.boundingBox();
    assert.ok(box !== null);
    const input = await context.newCDPSession(main);
    const data = { items: [{ mimeType: 'text/plain', data: 'ana@example.com' }], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop'] as const) {
      await input.send('Input.dispatchDragEvent', { type, x: box.x + 20, y: box.y + box.height / 2, data });
    }
    await main.waitForFunction(() => document.querySelector<HTMLInputElement>('input[type="email"]')?.value !== '');
    assert.equal(await field.inputValue(), 'ana@example.com');
    await context.close();
  });

  it('hands a problem from the quick bar to the main window, fitting its height, with Escape left to a composition', async () => {
    const fake = program();
    fake.answer({
      quick_resize: () => null,
      quick_hide: () => null,
      start_problem: () => 'p_1',
      // The program passes the text to the main window only.
      quick_submit: async (args) => {
        await fake.emit('quick_problem', args.text, ['main']);
        return null;
      },
    });
    const context = await windows(fake);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    await main.locator('[data-screen="home"]').waitFor();
    const quick = await fake.openWindow(context, 'quick', `${server.origin}/index.html#quick`);
    await quick.setViewportSize({ width: 620, height: 92 });
    const errors = pageErrors(quick);
    const heights = () => fake.asked('quick_resize').map((call) => call.args.height);
    const box = quick.getByRole('textbox', { name: 'Describe a problem' });
    await box.waitFor();
    await quick.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA');
    await keepScreenshot(quick, 'quick-bar');
    assert.deepEqual(heights(), [92]);

    await quick.keyboard.type('the sound');
    await quick.keyboard.press('Shift+Enter');
    await quick.keyboard.type('is gone');
    await quick.waitForFunction(() => document.querySelector('textarea')?.value === 'the sound\nis gone');
    const line = await box.evaluate((field) => parseFloat(getComputedStyle(field).lineHeight));
    assert.deepEqual(heights(), [92, 92 + line]);

    await quick.keyboard.press('Enter');
    await main.waitForFunction(() => true);
    assert.deepEqual(fake.asked('quick_submit').map((call) => call.args), [{ text: 'the sound\nis gone' }]);
    assert.equal(await box.inputValue(), '');
    assert.deepEqual(
      fake.asked('start_problem').map((call) => [call.window, call.args]),
      [['main', { text: 'the sound\nis gone', source: 'quick_bar', attachments: [] }]],
    );
    assert.deepEqual(heights(), [92, 92 + line, 92]);

    // An Escape while an input method composes only cancels the composition.
    await fake.emit('quick_shown', null, ['quick']);
    await quick.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA');
    const input = await context.newCDPSession(quick);
    await input.send('Input.imeSetComposition', { text: 'にほん', selectionStart: 3, selectionEnd: 3 });
    await quick.keyboard.press('Escape');
    assert.equal(fake.asked('quick_hide').length, 0);
    await input.send('Input.insertText', { text: '日本' });
    await quick.keyboard.press('Escape');
    await quick.waitForFunction(() => document.querySelector('textarea')?.value === '日本');
    assert.equal(fake.asked('quick_hide').length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
