// The conversation screen in the built front end, against the stand-in for the program
// (support/fakeProgram.ts): a problem started from Home's box, its lines sent as the program's
// `core` events. The flows through the real program and devservice's scenarios wait for the
// browser shell.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { keepScreenshot, launch, newContext, pageErrors, WEB_ROOT, type ContextOptions } from './support/browser.ts';
import { FakeProgram, type Answer } from './support/fakeProgram.ts';
import { serve, type StaticServer } from './support/server.ts';

const DIST = process.env.MENDLY_WEB_DIST ?? join(WEB_ROOT, 'dist');

type Json = Record<string, unknown>;

const call = (id: string, fields: Json = {}): Json => ({
  kind: 'call',
  id,
  function: 'cleanup.clean',
  title: 'Clean up junk',
  summary: 'Moves junk files to a holding folder.',
  function_kind: 'action',
  risk: 'low',
  needs_admin: false,
  params: {},
  phase: 'running',
  ...fields,
});

// A program with one user signed in and online whose service takes Stop; `start_problem` opens
// the problem p_1 with the user's words, as the program's events would.
function program(more: Record<string, Answer> = {}): FakeProgram {
  const fake: FakeProgram = new FakeProgram({
    language_get: () => ({ choice: 'auto', system: ['en-GB'], language: 'en' }),
    auth_state: () => ({ state: 'signed_in', email: 'ana@example.com', device_id: 'd_1' }),
    snapshot: () => ({ connection: { state: 'online' }, session: { email: 'ana@example.com', server_version: '1', can_stop: true } }),
    scan_last: () => ({ at: Date.now(), result: { attention: [] } }),
    ui_ready: () => null,
    update_check: () => null,
    settings_app_name: () => 'Settings',
    macos_major: () => 13,
    send_message: () => null,
    stop_turn: () => null,
    user_event: () => null,
    start_problem: async (args) => {
      await core(fake, { kind: 'problem', problem: { problem_id: 'p_1', status: 'diagnosing', ended: false } });
      await entry(fake, { kind: 'user', id: 'u_1', text: args.text });
      return 'p_1';
    },
    ...more,
  });
  return fake;
}

function core(fake: FakeProgram, event: Json): Promise<void> {
  return fake.emit('core', event, ['main']);
}

function entry(fake: FakeProgram, line: Json): Promise<void> {
  return core(fake, { kind: 'entry', problem_id: 'p_1', entry: line });
}

// How far the end of the thread lies below the visible bottom of the page that scrolls.
function gap(page: Page): Promise<number> {
  return page.evaluate(() => {
    const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
    return home.scrollHeight - home.scrollTop - home.clientHeight;
  });
}

function scrollTop(page: Page): Promise<number> {
  return page.evaluate(() => (document.querySelector('[data-screen="conversation"]') as HTMLElement).scrollTop);
}

// The scroll position once it has stayed put for a few frames.
function restingScrollTop(page: Page): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
        let last = home.scrollTop;
        let still = 0;
        const look = () => {
          still = home.scrollTop === last ? still + 1 : 0;
          last = home.scrollTop;
          if (still >= 10) {
            resolve(last);
          } else {
            requestAnimationFrame(look);
          }
        };
        requestAnimationFrame(look);
      }),
  );
}

const paragraph = (n: number) => Array.from({ length: 6 }, (_, line) => `Line ${line + 1} of answer ${n}.`).join('\n');

describe('the conversation screen', () => {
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

  async function open(fake: FakeProgram, options: ContextOptions = {}): Promise<{ main: Page; errors: string[] }> {
    const context = await newContext(browser, { viewport: { width: 760, height: 560 }, ...options });
    await fake.attach(context);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    const errors = pageErrors(main);
    const box = main.locator('[data-screen="home"] textarea');
    await box.fill('My disk is full');
    await box.press('Enter');
    await main.getByRole('region', { name: 'Conversation' }).waitFor();
    return { main, errors };
  }

  it('stops an action with Escape, not while composing, and undoes a change from the stop line', async () => {
    const fake = program({
      undo_change: () => ({ status: 'ok', result: {}, duration_ms: 4 }),
    });
    const { main, errors } = await open(fake);
    await entry(fake, call('c1', { undo_id: 5 }));
    const stop = main.getByRole('button', { name: 'Stop' });
    await stop.waitFor();
    assert.equal(await main.getByText('Thinking…').count(), 0);

    // An Escape that ends an input method's composition is the input method's.
    const input = await main.context().newCDPSession(main);
    await main.getByRole('textbox', { name: 'Reply' }).focus();
    await input.send('Input.imeSetComposition', { text: 'にほん', selectionStart: 3, selectionEnd: 3 });
    await main.keyboard.press('Escape');
    await input.send('Input.insertText', { text: '日本' });
    assert.equal(fake.asked('stop_turn').length, 0);

    await main.getByRole('heading').click();
    await main.keyboard.press('Escape');
    await main.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Reply');
    assert.equal(fake.asked('stop_turn').length, 1);
    // A second Escape while the program has not answered stops again only while Stop shows.
    await entry(fake, { kind: 'stop', id: 's_1', state: 'stopping', text: '', done: false });
    await core(fake, { kind: 'problem', problem: { problem_id: 'p_1', status: 'diagnosing', ended: false, stopping: true } });
    await main.getByText('Stopping after this step…', { exact: true }).waitFor();
    await stop.waitFor({ state: 'detached' });
    await main.keyboard.press('Escape');
    assert.equal(fake.asked('stop_turn').length, 1);

    await entry(fake, call('c1', { phase: 'ok', undo_id: 5 }));
    await entry(fake, {
      kind: 'stop',
      id: 's_1',
      state: 'stopped',
      text: '',
      done: true,
      changes: [{ call_id: 'c1', title: 'Clean up junk', undo_id: 5, text: 'Clean up junk finished.' }],
    });
    await core(fake, { kind: 'problem', problem: { problem_id: 'p_1', status: 'waiting_for_user', ended: false } });
    await main.getByText('“Clean up junk” finished before Mendly stopped.').waitFor();
    await keepScreenshot(main, 'conversation-stopped');
    await main.getByRole('button', { name: 'Undo' }).click();
    await main.getByRole('button', { name: 'Undone' }).waitFor();
    assert.deepEqual(fake.asked('undo_change').map((asked) => asked.args), [{ undoId: 5 }]);
    assert.deepEqual(fake.asked('user_event').map((asked) => asked.args), [{ event: 'undo', callId: 'c1' }]);
    assert.deepEqual(errors, []);
    await main.context().close();
  });

  it('keeps the reading place more than 48 px up and follows again within 48 px', async () => {
    const fake = program();
    const { main, errors } = await open(fake);
    for (let n = 0; n < 12; n += 1) {
      await entry(fake, { kind: 'assistant', id: `a_${n}`, text: paragraph(n), done: true });
    }
    await main.waitForFunction(() => {
      const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
      return home.scrollHeight > home.clientHeight * 2 && home.scrollHeight - home.scrollTop - home.clientHeight <= 1;
    });

    // Following the end may still be gliding there: the wheel comes once it has come to rest.
    await restingScrollTop(main);

    // Scrolled back to read: new text streams in below and the place stays.
    await main.mouse.move(380, 280);
    await main.mouse.wheel(0, -200);
    await main.waitForFunction(() => {
      const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
      return home.scrollHeight - home.scrollTop - home.clientHeight > 48;
    });
    // The wheel scrolls smoothly: the place is read once it has come to rest.
    const kept = await restingScrollTop(main);
    for (let words = 1; words <= 6; words += 1) {
      await entry(fake, { kind: 'assistant', id: 'a_live', text: paragraph(100).slice(0, words * 30), done: false });
    }
    await main.waitForTimeout(400);
    assert.equal(await scrollTop(main), kept);

    // Back to within 48 px of the end: following resumes.
    await main.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
          // The screen's own listener came first, so it has seen the scroll when this one runs.
          home.addEventListener('scroll', () => resolve(), { once: true });
          home.scrollTop = home.scrollHeight - home.clientHeight - 30;
        }),
    );
    await entry(fake, { kind: 'assistant', id: 'a_live', text: `${paragraph(100)}\n${paragraph(101)}`, done: false });
    await main.waitForFunction(() => {
      const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
      return home.scrollHeight - home.scrollTop - home.clientHeight <= 1;
    });
    assert.deepEqual(errors, []);
    await main.context().close();
  });

  it('jumps to the end instead of scrolling when the system asks for reduced motion', async () => {
    for (const reducedMotion of ['reduce', 'no-preference'] as const) {
      const fake = program();
      const { main } = await open(fake, { reducedMotion });
      for (let n = 0; n < 3; n += 1) {
        await entry(fake, { kind: 'assistant', id: `a_${n}`, text: paragraph(n), done: true });
      }
      await main.waitForFunction(() => {
        const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
        return home.scrollHeight - home.scrollTop - home.clientHeight <= 1;
      });
      // A long answer at once: at the end by the next frame only when nothing may move.
      await entry(fake, {
        kind: 'assistant',
        id: 'a_long',
        text: Array.from({ length: 40 }, (_, n) => paragraph(n)).join('\n'),
        done: true,
      });
      const after = await main.evaluate(
        () =>
          new Promise<number>((settled) =>
            requestAnimationFrame(() => {
              const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
              settled(home.scrollHeight - home.scrollTop - home.clientHeight);
            }),
          ),
      );
      if (reducedMotion === 'reduce') {
        assert.ok(after <= 1, `${after} px below the end`);
      } else {
        assert.ok(after > 1, 'a smooth scroll takes more than a frame');
        await main.waitForFunction(() => {
          const home = document.querySelector('[data-screen="conversation"]') as HTMLElement;
          return home.scrollHeight - home.scrollTop - home.clientHeight <= 1;
        });
      }
      assert.ok((await gap(main)) <= 1);
      await main.context().close();
    }
  });

  it('turns "Waiting for the connection…" into a notice with its countdown, and offers the update on a blocked app', async () => {
    const fake = program({ update_install: () => new Promise(() => {}) });
    const { main, errors } = await open(fake);
    await entry(fake, { kind: 'assistant', id: 'a_1', text: 'Which drive?', done: true });
    await core(fake, { kind: 'problem', problem: { problem_id: 'p_1', status: 'waiting_for_user', ended: false } });
    await core(fake, { kind: 'connection', connection: { state: 'offline' } });
    await main.getByText('Not connected').waitFor();
    // Typed while offline: the program keeps it in its outbox.
    await main.getByRole('textbox', { name: 'Reply' }).fill('Drive C');
    await main.getByRole('textbox', { name: 'Reply' }).press('Enter');
    await entry(fake, { kind: 'user', id: 'u_2', text: 'Drive C' });
    await main.getByText('Waiting for the connection…').waitFor();
    await core(fake, {
      kind: 'connection',
      connection: { state: 'connecting', trouble: { kind: 'unreachable', reason: 'x', detail: 'os error 101', attempts: 2, next_try_in_ms: 20_000 } },
    });
    await main.getByText("Not sent yet: can't reach the server. It will be sent when the connection is back.").waitFor();
    await main.getByText(/^Trying again in \d+ s$/).waitFor();
    await keepScreenshot(main, 'conversation-not-sent');

    await core(fake, { kind: 'connection', connection: { state: 'blocked', code: 'app_too_old', message: 'This version of Mendly is too old.' } });
    await main.getByText('Not sent: This version of Mendly is too old.').waitFor();
    await main.getByRole('button', { name: 'Update now' }).click();
    await main.getByRole('button', { name: 'Updating…' }).waitFor();
    assert.equal(fake.asked('update_install').length, 1);
    assert.deepEqual(fake.asked('send_message').map((asked) => asked.args), [{ text: 'Drive C', attachments: [] }]);
    assert.deepEqual(errors, []);
    await main.context().close();
  });
});
