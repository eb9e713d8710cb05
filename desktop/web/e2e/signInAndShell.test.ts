// The built front end's own screens against the real program behind the browser shell
// (support/realProgram.ts): signing in through a provider's page in a second browser page, the
// quick bar played through the shell's hooks with its problem reaching devservice's session, and
// each page's language following a choice made in the other window.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launch, newContext } from './support/browser.ts';
import { invoke, Program, type Windows } from './support/realProgram.ts';
import { isObject, until } from './support/pages.ts';

async function signedIn(page: Page): Promise<Record<string, unknown>> {
  return until('the signed-in state', async () => {
    const state = (await invoke(page, 'auth_state')) as { value?: unknown };
    return isObject(state.value) && state.value.state === 'signed_in' ? state.value : undefined;
  });
}

describe('the built screens against the program behind the browser shell', () => {
  let browser: Browser;
  let program: Program;
  let context: BrowserContext;
  let windows: Windows;

  before(async () => {
    browser = await launch();
    program = await Program.start();
    // The providers devservice offers, before the sign-in card asks for them.
    await program.service_hook('/settings', { providers: ['google', 'microsoft'] });
    context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    windows = await program.open(context);
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await program?.stop();
  });

  // Presses the provider's button, plays the user on the page the program opened and answers
  // checks that devservice sent that page on to the program's own loopback callback.
  async function throughProvider(extra: string): Promise<void> {
    const before = program.openedAddresses().length;
    await windows.main.getByRole('button', { name: 'Sign in with Microsoft' }).click();
    await windows.main.locator('.signIn[data-step="browser"]').waitFor();
    const opened = await until('the provider page', () =>
      program
        .openedAddresses()
        .slice(before)
        .find((url) => url.startsWith('https://')),
    );
    const provider = new URL(opened);
    assert.equal(provider.host, 'login.microsoftonline.com');
    const visitor = await context.newPage();
    try {
      const query = `${provider.search.slice(1)}&provider=microsoft&${extra}`;
      const landed = await visitor.goto(`${program.service}/__test/provider/authorize?${query}`);
      assert.equal(landed?.status(), 200);
      const callback = new URL(visitor.url());
      assert.equal(callback.hostname, '127.0.0.1');
      assert.notEqual(callback.origin, program.origin);
    } finally {
      await visitor.close();
    }
  }

  it('signs in through the provider page the program opened, in a second page', async () => {
    // The service offers Google first; on Windows the card puts Microsoft first.
    const names = await windows.main.locator('.signIn-providers button').allTextContents();
    assert.deepEqual(names, ['Sign in with Microsoft', 'Sign in with Google']);
    await throughProvider(`subject=${encodeURIComponent('ms-ana')}&email=${encodeURIComponent('ana@example.com')}`);
    const state = await signedIn(windows.main);
    assert.equal(state.email, 'ana@example.com');
    await windows.main.locator('.signIn').waitFor({ state: 'detached' });
  });

  it('asks for the address a provider kept back, then signs in with its e-mail code', async () => {
    assert.deepEqual(await invoke(windows.main, 'auth_sign_out'), { value: null });
    // The screens learn the session at start.
    await windows.main.reload();
    await windows.main.locator('.signIn[data-step="start"]').waitFor();
    await throughProvider(`subject=${encodeURIComponent('ms-ben')}`);
    await windows.main.locator('.signIn[data-step="more"]').waitFor();
    const email = 'ben@example.com';
    await windows.main.locator('input[name="email"]').fill(email);
    await windows.main.locator('.signIn button[type="submit"]').click();
    await windows.main.locator('.signIn[data-step="code"]').waitFor();
    const sent = (await program.service_hook(`/email-code?email=${encodeURIComponent(email)}`)) as { code: string };
    await windows.main.locator('input[name="code"]').fill(sent.code);
    await windows.main.locator('.signIn button[type="submit"]').click();
    const state = await signedIn(windows.main);
    assert.equal(state.email, email);
    await windows.main.locator('.signIn').waitFor({ state: 'detached' });
  });

  it('shows the quick bar on the shortcut, fits its height, hides it on a blur and hands its problem to the session', async () => {
    const quickState = async () => {
      const states = (await program.hook(context, 'windows')) as Record<string, Record<string, unknown>>;
      return states.quick ?? {};
    };
    await program.hook(context, 'shortcut', { shortcut: 'Alt+Space' });
    assert.equal((await quickState()).visible, true);
    const box = windows.quick.locator('textarea');
    await box.waitFor();
    // One line asks 92 px; a second line asks one line's height more.
    await until('the one-line height', async () => ((await quickState()).height === 92 ? true : undefined));
    await box.fill('The printer');
    await box.press('Shift+Enter');
    await box.pressSequentially('is stuck');
    const taller = await until('a taller bar', async () => {
      const height = (await quickState()).height;
      return typeof height === 'number' && height > 92 ? height : undefined;
    });
    assert.ok(taller < 92 + 40, `${taller}`);
    await program.hook(context, 'blur', { window: 'quick' });
    assert.equal((await quickState()).visible, false);

    await program.hook(context, 'shortcut', { shortcut: 'Alt+Space' });
    // Each showing starts with an empty box.
    await until('a fresh box', async () => ((await box.inputValue()) === '' ? true : undefined));
    await box.fill('My printer is stuck');
    await box.press('Enter');
    const started = await until('start_problem from the quick bar', async () => {
      const log = (await program.service_hook('/ws/messages')) as { messages: Array<{ message: unknown }> };
      return log.messages
        .map((entry) => entry.message)
        .find((message) => isObject(message) && message.type === 'start_problem');
    }, 30_000);
    assert.ok(isObject(started));
    assert.equal(started.source, 'quick_bar', JSON.stringify(started));
    assert.match(JSON.stringify(started), /My printer is stuck/);
  });

  it('gives each page the lang of a language chosen in the other window', async () => {
    const lang = (page: Page) => page.evaluate(() => document.documentElement.lang);
    // English from the start (the tiny PC speaks en-GB).
    assert.match(await lang(windows.main), /^en/);
    assert.match(await lang(windows.quick), /^en/);
    const follows = async (page: Page, expected: string) =>
      until(`lang ${expected}`, async () => ((await lang(page)) === expected ? true : undefined));
    try {
      assert.ok(isObject(((await invoke(windows.quick, 'language_set', { choice: 'de' })) as { value?: unknown }).value));
      await follows(windows.main, 'de-DE');
      assert.ok(isObject(((await invoke(windows.main, 'language_set', { choice: 'fr' })) as { value?: unknown }).value));
      await follows(windows.quick, 'fr-FR');
    } finally {
      await invoke(windows.main, 'language_set', { choice: 'auto' });
    }
    await follows(windows.quick, 'en-US');
    await follows(windows.main, 'en-US');
  });
});
