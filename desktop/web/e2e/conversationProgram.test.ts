// The conversation screen against the real program behind the browser shell: each flow types its
// problem into the quick bar page, and devservice plays the service with the scenario chosen
// through its WebSocket hooks (a chosen scenario starts at the next hello, so the hook drops the
// connection and the program greets again) and reads back what the program sent.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launch, newContext } from './support/browser.ts';
import { hear, invoke, Program, waitForEvent, type Windows } from './support/realProgram.ts';
import { isObject, until } from './support/pages.ts';

interface Status {
  name: string | null;
  state: string;
  hellos: number;
  failure: string | null;
}

interface Logged {
  type?: string;
  event?: string;
  call_id?: string;
}

describe('the conversation screen with the real program', () => {
  let browser: Browser;
  let program: Program;
  let context: BrowserContext;
  let windows: Windows;
  let main: Page;

  const status = async () => (await program.service_hook('/ws/status')) as Status;
  const log = async () =>
    ((await program.service_hook('/ws/messages')) as { messages: Array<{ message: Logged }> }).messages.map(
      (kept) => kept.message,
    );

  // Chooses the scenario (a name of devservice's folder, or one given whole) and lets the program
  // greet again, which starts it.
  async function choose(scenario: string | { name: string }): Promise<void> {
    const name = typeof scenario === 'string' ? scenario : scenario.name;
    const before = (await status()).hellos;
    await program.service_hook('/ws/scenario', typeof scenario === 'string' ? { name } : { scenario });
    await program.service_hook('/ws/drop', {});
    await until(`the hello for ${name}`, async () => {
      const now = await status();
      return now.hellos > before && now.name === name ? now : undefined;
    });
  }

  // Types the problem into the quick bar, which hands it to the main window.
  async function type(problem: string): Promise<void> {
    await program.hook(context, 'shortcut', { shortcut: 'Alt+Space' });
    const box = windows.quick.locator('textarea');
    await box.fill(problem);
    await box.press('Enter');
  }

  async function begin(scenario: string, problem: string): Promise<void> {
    await choose(scenario);
    await type(problem);
    await main.getByRole('region', { name: 'Conversation' }).waitFor();
  }

  before(async () => {
    browser = await launch();
    program = await Program.start();
    context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    windows = await program.open(context);
    main = windows.main;

    await hear(main, 'core');
    const email = 'ana@example.com';
    await invoke(main, 'auth_request_code', { email });
    const sent = (await program.service_hook(`/email-code?email=${encodeURIComponent(email)}`)) as { code: string };
    await invoke(main, 'auth_verify_code', { email, code: sent.code });
    await waitForEvent(
      main,
      'core',
      (payload) => isObject(payload) && payload.kind === 'connection' && JSON.stringify(payload).includes('"online"'),
    );
    // Signed in from outside the page: the page reads who is signed in again as it loads.
    await main.reload();
    await main.waitForFunction(() => window.__MENDLY_BRIDGE__ !== undefined);
    await main.locator('[data-screen="home"] textarea').waitFor();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await program?.stop();
  });

  it('answers the approval card with Not now: nothing runs and no step is drawn for it', async () => {
    await begin('fixture_weak_wifi', 'My Wi-Fi is slow');
    const card = main.locator('.callCard', { hasText: 'Needs your OK' });
    await card.getByRole('button', { name: 'Not now' }).click();
    await main.getByText('Skipped. Nothing changed.').waitFor();
    await program.scenarioPassed('fixture_weak_wifi');
    // The two checks that ran are the only steps; the declined switch is not one.
    assert.deepEqual(await main.locator('.stepGroup-text').allTextContents(), ['Checked · 2 checks, all good']);
  });

  it('follows the stuck printer from the first message through its steps to the result card', async () => {
    await begin('fixture_stuck_printer', 'The printer is stuck');
    await main.getByText('Let me look at your printers.').waitFor();
    await main.locator('.callCard', { hasText: 'Needs your OK' }).getByRole('button', { name: 'Fix it' }).click();
    await program.scenarioPassed('fixture_stuck_printer');
    await main.getByText('The stuck job was cancelled and the queue runs again.').waitFor();
    await main.getByText('Saved to History').waitFor();
    assert.deepEqual(await main.locator('.stepGroup-text').allTextContents(), [
      'Checked · 2 checks, all good',
      'Done · 1 step done',
    ]);
    // The disclosure stays shut until the user opens it.
    const fix = main.locator('.stepGroup').nth(1);
    assert.equal(await fix.getAttribute('data-open'), 'false');
    await fix.getByRole('button').click();
    assert.deepEqual(await fix.locator('.stepGroup-label').allTextContents(), ['Cancel print jobs']);
  });

  it('undoes the full disk’s cleanup from its result card, telling the service nothing of an ended problem', async () => {
    await begin('fixture_full_disk_fixed', 'My disk is full');
    await main.locator('.callCard', { hasText: 'Needs your OK' }).getByRole('button', { name: 'Fix it' }).click();
    await program.scenarioPassed('fixture_full_disk_fixed');
    await main.getByText('Saved to History').waitFor();
    await main.getByRole('button', { name: 'Undo' }).click();
    await main.getByRole('button', { name: 'Undone' }).waitFor();
    // The result card shows once the problem has ended, and the program tells the service nothing
    // more about an ended problem: the undo stays on this PC.
    const sent = await log();
    assert.equal(sent.filter((m) => m.type === 'user_event' && m.event === 'undo').length, 0, JSON.stringify(sent));
  });

  it('sends Done on the step list’s card, the answer before steps_done', async () => {
    await begin('ui_steps', 'Restart my router');
    await main.getByText('Unplug the router.').waitFor();
    await main.getByRole('button', { name: 'Done' }).click();
    await program.scenarioPassed('ui_steps');
    const sent = await log();
    const answer = sent.findIndex((m) => m.type === 'function_result' && m.call_id === 'c1');
    const done = sent.findIndex((m) => m.type === 'user_event' && m.event === 'steps_done');
    assert.ok(answer >= 0 && done > answer, JSON.stringify(sent));
  });

  it('opens the printers page from its Settings card, and reads Skipped on a page this PC lacks', async () => {
    await begin('settings_printers', 'Show me my printers');
    await main.getByRole('button', { name: /^Open / }).click();
    await main.getByText('Opened', { exact: true }).waitFor();
    await program.scenarioPassed('settings_printers');
    const sent = await log();
    const answer = sent.findIndex((m) => m.type === 'function_result' && m.call_id === 'c1');
    const opened = sent.findIndex((m) => m.type === 'user_event' && m.event === 'opened_settings');
    assert.ok(answer >= 0 && opened > answer, JSON.stringify(sent));

    await begin('settings_screen_time', 'Screen time');
    await main.getByRole('button', { name: /^Open / }).click();
    await main.getByText('Skipped', { exact: true }).waitFor();
    await program.scenarioPassed('settings_screen_time');
  });

  it('stops a running action with Escape and lists the change that finished on the stop line', async () => {
    await begin('stop_during_action', 'It stops now and then');
    await main.locator('.callCard', { hasText: 'Needs your OK' }).getByRole('button', { name: 'Fix it' }).click();
    await main.getByText('Turning Wi-Fi off and on; this takes a moment.').waitFor();
    await main.getByRole('button', { name: 'Stop' }).waitFor();
    await main.getByRole('heading').first().click();
    await main.keyboard.press('Escape');
    await program.scenarioPassed('stop_during_action');
    await main.getByText('Stopped. Type below to carry on, or start a new problem.').waitFor();
    await main.getByText('“Turn Wi-Fi off and on” finished before Mendly stopped.').waitFor();
    assert.equal(await main.getByRole('button', { name: 'Stop' }).count(), 0);
  });

  it('turns "Waiting for the connection…" into a notice with its countdown, and sends the reply once back', async () => {
    // A question, then the stream drops; the reply comes over the next connection.
    const scenario = {
      name: 'which_drive',
      steps: [
        { step: 'await_connection' },
        { step: 'expect', type: 'start_problem', within_ms: 60_000 },
        { step: 'send', message: { type: 'problem_started' } },
        { step: 'send', message: { type: 'assistant_text', message_id: 'a1', delta: 'Which drive?', done: true } },
        { step: 'drop_tcp' },
        { step: 'await_connection', within_ms: 60_000 },
        { step: 'expect', type: 'user_message', within_ms: 60_000, where: [{ pointer: '/text', equals: 'Drive C' }] },
        { step: 'send', message: { type: 'problem_update', status: 'ended' } },
      ],
    };
    await choose(scenario);
    // The opening after the drop is held for a while and then refused: first no answer, then trouble.
    await program.service_hook('/stall', { method: 'GET', path: '/ws', times: 1, delay_ms: 4_000 });
    await program.service_hook('/force', { method: 'GET', path: '/ws', times: 1, status: 503 });
    await type('My drive is slow');
    await main.getByText('Which drive?').waitFor();
    await main.getByText('Not connected').waitFor();
    const reply = main.getByRole('textbox', { name: 'Reply' });
    await reply.fill('Drive C');
    await reply.press('Enter');
    await main.getByText('Waiting for the connection…').waitFor();
    await main.getByText("Not sent yet: can't reach the server. It will be sent when the connection is back.").waitFor();
    await main.getByText(/^Trying again in \d+ s$/).waitFor();
    await program.scenarioPassed('which_drive');
  });

  it('shows the blocked notice with Update now when the service refuses this version', async () => {
    await choose('old_app');
    await type('My screen flickers');
    await main.getByText(/^Not sent: /).waitFor();
    await main.getByRole('button', { name: 'Update now' }).waitFor();
  });
});
