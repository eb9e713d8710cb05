// Home in a 560 × 420 main window against the real program behind the browser shell
// (support/realProgram.ts), devservice playing the service: a problem started from the box with a
// pasted picture and pasted lines as devservice receives it, the connection notice of a silent
// service whose drop is followed by a refused upgrade, the solo screen of a program too old, and
// the helper card settled through "Allow", the PC's elevation prompt and the real helper service.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { keepScreenshot, launch, newContext, pageErrors } from './support/browser.ts';
import { called, hear, invoke, Program, recordCommands, waitForEvent } from './support/realProgram.ts';
import { isObject, paste } from './support/pages.ts';

const SIZE = { width: 560, height: 420 };
const ASK = "What's wrong with your PC?";

interface Recorded {
  connection: number;
  message: Record<string, unknown>;
}

type SentAttachment = { kind: 'screenshot'; mime: string; data_base64: string } | { kind: 'error_text'; text: string };

const connectionState = (state: string) => (payload: unknown) =>
  isObject(payload) && payload.kind === 'connection' && JSON.stringify(payload).includes(`"${state}"`);

// The program on its own simulated PC, its main window open at Home's smallest size and signed
// in by e-mail code, as the user would through the sign-in screen.
async function signedIn(browser: Browser, scenario?: string, reached = 'online', installed = false): Promise<{ program: Program; context: BrowserContext; main: Page; errors: string[] }> {
  const program = await Program.start({ installed });
  if (scenario !== undefined) await program.service_hook('/ws/scenario', { name: scenario });
  const context = await newContext(browser, { viewport: SIZE });
  await context.addInitScript(recordCommands);
  const { main } = await program.open(context);
  const errors = pageErrors(main);
  await hear(main, 'core');
  const email = 'ana@example.com';
  assert.deepEqual(await invoke(main, 'auth_request_code', { email }), { value: null });
  const sent = (await program.service_hook(`/email-code?email=${encodeURIComponent(email)}`)) as { code: string };
  const verified = (await invoke(main, 'auth_verify_code', { email, code: sent.code })) as { value?: unknown };
  assert.ok(isObject(verified.value), JSON.stringify(verified));
  await waitForEvent(main, 'core', connectionState(reached));
  // The page reads the signed-in session afresh, as the program's window does when it opens.
  await main.reload();
  await main.waitForFunction(() => window.__MENDLY_BRIDGE__ !== undefined);
  await hear(main, 'core');
  return { program, context, main, errors };
}

async function messages(program: Program, type: string): Promise<Recorded[]> {
  const log = (await program.service_hook('/ws/messages')) as { messages: Recorded[] };
  return log.messages.filter((entry) => entry.message.type === type);
}

describe('Home against the real program', () => {
  let browser: Browser;
  let program: Program | undefined;
  let context: BrowserContext | undefined;

  before(async () => {
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
  });

  const end = async () => {
    await context?.close();
    await program?.stop();
    context = undefined;
    program = undefined;
  };

  it('sends a problem typed into the box with a pasted picture and pasted lines to the service', async () => {
    try {
      const started = await signedIn(browser);
      ({ program, context } = started);
      const { main, errors } = started;
      const box = main.getByRole('textbox', { name: ASK });
      await box.waitFor();
      await paste(main, { picture: [4_000, 3_000] });
      await main.getByText('Picture of your screen').waitFor();
      const lines = Array.from({ length: 7 }, (_, i) => `at Printer.spool (spool.js:${i + 1}:4)`).join('\n');
      await paste(main, { text: lines });
      await main.getByText('Text you added (7 lines)').waitFor();
      await keepScreenshot(main, 'home-program-attachments');
      await box.fill('  printing fails  ');
      await box.press('Enter');
      await main.getByRole('region', { name: 'Attachments' }).waitFor({ state: 'detached' });

      const deadline = Date.now() + 30_000;
      let received = await messages(program, 'start_problem');
      while (received.length === 0 && Date.now() < deadline) {
        await new Promise((done) => setTimeout(done, 100));
        received = await messages(program, 'start_problem');
      }
      assert.equal(received.length, 1, JSON.stringify(received));
      const wire = received[0]!.message;
      assert.equal(wire.text, 'printing fails');
      assert.equal(wire.source, 'bar');

      // What the page handed the bridge object: a 1,600 × 1,200 JPEG and the lines.
      const [given] = await called(main, 'start_problem');
      const attachments = given?.attachments as SentAttachment[];
      const picture = attachments.find((item) => item.kind === 'screenshot');
      assert.ok(picture?.kind === 'screenshot');
      const seen = await main.evaluate(async (data64) => {
        const bytes = Uint8Array.from(atob(data64), (char) => char.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        return { jpeg: bytes[0] === 0xff && bytes[1] === 0xd8, size: [bitmap.width, bitmap.height] };
      }, picture.data_base64);
      assert.deepEqual([picture.mime, seen], ['image/jpeg', { jpeg: true, size: [1_600, 1_200] }]);

      // The service's log keeps each attachment's type and the length of its data.
      const sentOn = (wire.attachments as Array<Record<string, unknown>>).map((item) =>
        item.kind === 'screenshot' ? [item.kind, item.mime, item.data_base64] : [item.kind, item.text],
      );
      assert.deepEqual(sentOn, [
        ['screenshot', 'image/jpeg', picture.data_base64.length],
        ['error_text', lines],
      ]);
      assert.deepEqual(errors, []);
    } finally {
      await end();
    }
  });

  it('shows the connection notice when a silent service drops and refuses the next upgrade, and no "Connecting…" under it', async () => {
    try {
      const started = await signedIn(browser, 'silence');
      ({ program, context } = started);
      const { main, errors } = started;
      await main.getByRole('textbox', { name: ASK }).waitFor();
      const foot = main.locator('.homeScreen-foot');
      assert.equal(await foot.innerText(), '');

      await program.service_hook('/force', { method: 'GET', path: '/ws', status: 503, times: 1 });
      await program.service_hook('/ws/drop', {});
      const notice = main.getByRole('region', { name: "Can't connect to Mendly right now" });
      await notice.waitFor();
      await notice.getByText('Mendly keeps trying by itself.').waitFor();
      // The notice tells why: the refused upgrade, not the drop before it.
      assert.equal(
        await notice.locator('[title]').first().getAttribute('title'),
        'The server turned the connection away. · the server answered HTTP 503 Service Unavailable',
      );
      assert.equal(await notice.getByRole('button', { name: /^(Try again|Trying…)$/ }).count(), 1);
      // Signed in: the foot stays empty while the notice speaks for the connection.
      assert.equal(await foot.innerText(), '');
      await keepScreenshot(main, 'home-program-notice');

      // The try after the refused one connects, the notice goes and the scenario sees it.
      await notice.waitFor({ state: 'detached', timeout: 15_000 });
      await program.scenarioPassed('silence');
      const requests = (await program.service_hook('/requests')) as { requests: Array<Record<string, unknown>> };
      const upgrades = requests.requests.filter((request) => request.method === 'GET' && request.target === '/ws');
      assert.equal(upgrades.length, 3, 'the first connection, the refused try and the one after it');
      assert.equal(await foot.innerText(), '');
      assert.deepEqual(errors, []);
    } finally {
      await end();
    }
  });

  it('shows "Mendly needs an update" to a program too old, whose Update now runs the install and shows its failure', async () => {
    try {
      const started = await signedIn(browser, 'old_app', 'blocked');
      ({ program, context } = started);
      const { main, errors } = started;
      await main.getByRole('heading', { name: 'Mendly needs an update' }).waitFor();
      assert.equal(await main.getByRole('textbox', { name: ASK }).count(), 0);
      await main.getByRole('button', { name: 'Update now', exact: true }).click();

      // This build's update feed offers nothing: the install answers that this is the newest.
      const failed = main.getByText(
        "The update didn't work. Try again in a few minutes, or download Mendly again from https://mendly.example.",
      );
      await failed.waitFor();
      assert.equal(await failed.getAttribute('title'), 'This is already the newest version.');
      await main.getByRole('button', { name: 'Try again', exact: true }).waitFor();
      assert.equal((await called(main, 'update_install')).length, 1);
      assert.deepEqual(await invoke(main, 'update_install'), { error: 'This is already the newest version.' });
      await keepScreenshot(main, 'home-program-too-old');
      await program.scenarioPassed('old_app');
      assert.deepEqual(errors, []);
    } finally {
      await end();
    }
  });

  it('settles the helper card through Allow: No at the PC\'s elevation prompt first, then Yes and the helper service', async () => {
    try {
      const started = await signedIn(browser, undefined, 'online', true);
      ({ program, context } = started);
      const { main, errors } = started;
      // The PC's prompt answers as this file says, read at each prompt.
      const prompt = (answer: string) => writeFileSync(join(started.program.simRoot, 'state', 'elevation_prompt.json'), JSON.stringify({ answer }));
      const card = main.getByRole('region', { name: 'Allow Mendly to fix settings' });
      await card.waitFor();
      assert.equal(await main.getByRole('button', { name: 'My PC is slow', exact: true }).isVisible(), false);

      prompt('decline');
      await card.getByRole('button', { name: 'Allow' }).click();
      const note = card.getByText("That didn't work. Try again, or choose Not now.");
      await note.waitFor();
      assert.equal(await note.getAttribute('title'), 'You chose No when Windows asked, so nothing changed.');
      await keepScreenshot(main, 'home-program-helper-declined');

      prompt('accept');
      await card.getByRole('button', { name: 'Allow' }).click();
      await card.waitFor({ state: 'detached', timeout: 15_000 });
      await main.getByRole('button', { name: 'My PC is slow', exact: true }).waitFor();
      assert.deepEqual(await invoke(main, 'helper_status'), { value: { state: 'enabled', reachable: true } });
      // The install measured the helper before its service ran; Home's next ask (every 3 s)
      // finds it answering, and then Home asks no more.
      await main.waitForTimeout(3_500);
      const asked = (await called(main, 'helper_status')).length;
      await main.waitForTimeout(3_500);
      assert.equal((await called(main, 'helper_status')).length, asked);

      const runs = readFileSync(join(started.program.simRoot, 'state', 'shell_log.jsonl'), 'utf8')
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => JSON.parse(line) as Record<string, unknown>)
        .filter((record) => record.verb === 'runas')
        .map((record) => [record.parameters, record.answer]);
      assert.deepEqual(runs, [
        ['--install', 'decline'],
        ['--install', 'accept'],
      ]);
      await keepScreenshot(main, 'home-program-helper-settled');
      assert.deepEqual(errors, []);
    } finally {
      await end();
    }
  });
});
