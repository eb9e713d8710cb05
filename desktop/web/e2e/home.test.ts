// Home in the program's main window at its smallest size (560 × 420), against the stand-in program
// (support/fakeProgram.ts): the helper card settled through "Allow", the choices that give way to
// typed text and to a waiting attachment, pictures and texts pasted or dropped, what a start
// carries, Home's reading rule and the fade at the foot of a middle that holds more than it shows.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { keepScreenshot, launch, newContext, pageErrors, WEB_ROOT } from './support/browser.ts';
import type { Answer, FakeProgram } from './support/fakeProgram.ts';
import { signedInProgram } from './support/program.ts';
import { serve, type StaticServer } from './support/server.ts';
import { paste, pictureInPage, readingRuleBreaks, until } from './support/pages.ts';

const DIST = process.env.MENDLY_WEB_DIST ?? join(WEB_ROOT, 'dist');
const SIZE = { width: 560, height: 420 };
// The card slot's glide, the choices' fade and an attachment's rise are over within 220 ms.
const GLIDE_MS = 350;

// What the program answers when the user says No to Windows' elevation prompt.
const DECLINED = 'You chose No when Windows asked, so nothing changed.';

type Attachment = { kind: 'screenshot'; mime: string; data_base64: string } | { kind: 'error_text'; text: string };


describe('Home in the main window', () => {
  let server: StaticServer;
  let browser: Browser;
  let files: string;

  before(async () => {
    server = await serve(DIST);
    browser = await launch();
    files = mkdtempSync(join(tmpdir(), 'mendly-home-'));
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(files, { recursive: true, force: true });
  });

  // A signed-in program whose helper is set up and whose watch found nothing; `more` answers the
  // rest. Every start is taken.
  function program(more: Record<string, Answer> = {}): FakeProgram {
    return signedInProgram({
      helper_status: () => ({ state: 'enabled', reachable: true }),
      watch_status: () => ({ on: true, busy: null, put_off: {} }),
      start_problem: () => 'p_1',
      ...more,
    });
  }

  async function open(fake: FakeProgram, clock = false): Promise<{ context: BrowserContext; main: Page; errors: string[] }> {
    const context = await newContext(browser, { viewport: SIZE });
    if (clock) {
      await context.clock.install();
    }
    await fake.attach(context);
    const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
    const errors = pageErrors(main);
    await main.getByRole('heading', { name: "What's wrong with your PC?" }).waitFor();
    return { context, main, errors };
  }

  const starts = (fake: FakeProgram) => fake.asked('start_problem').map((call) => call.args);
  const choice = (main: Page, name: string) => main.getByRole('button', { name, exact: true });
  const box = (main: Page) => main.getByRole('textbox', { name: "What's wrong with your PC?" });

  // A real drag of files from outside the page onto Home's middle, through the browser's input.
  async function drop(context: BrowserContext, main: Page, paths: string[]): Promise<void> {
    const input = await context.newCDPSession(main);
    const data = { items: [], files: paths, dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop'] as const) {
      await input.send('Input.dispatchDragEvent', { type, x: SIZE.width / 2, y: 200, data });
    }
  }

  it('settles the helper card through Allow, No to Windows first, and then shows the choices', async () => {
    let helper = { state: 'not_registered', reachable: false };
    let windowsAnswers: 'no' | 'yes' = 'no';
    const fake = program({
      helper_status: () => helper,
      // The program raises Windows' elevation prompt; as the program answers for each reply.
      helper_install: () => {
        if (windowsAnswers === 'no') {
          throw new Error(DECLINED);
        }
        // The helper service answers on its pipe once it runs; the install measured it before.
        helper = { state: 'enabled', reachable: true };
        return { state: 'enabled', reachable: false };
      },
    });
    const { context, main, errors } = await open(fake, true);
    const card = main.getByRole('region', { name: 'Allow Mendly to fix settings' });
    await card.waitFor();
    // Under 470 px high a shown card hides the choices, so card, question and box fit.
    assert.equal(await choice(main, 'My PC is slow').isVisible(), false);
    await main.waitForTimeout(GLIDE_MS);
    const middle = main.locator('.homeScreen-middle');
    assert.deepEqual(await middle.evaluate((area) => [area.scrollHeight <= area.clientHeight, area.hasAttribute('data-fade')]), [true, false]);
    assert.deepEqual(await main.evaluate(readingRuleBreaks, '.homeScreen'), []);
    await keepScreenshot(main, 'home-helper-card');

    await card.getByRole('button', { name: 'Allow' }).click();
    const note = card.getByText("That didn't work. Try again, or choose Not now.");
    await note.waitFor();
    assert.equal(await note.getAttribute('title'), DECLINED);
    assert.deepEqual(await main.evaluate(readingRuleBreaks, '.homeScreen'), []);
    await keepScreenshot(main, 'home-helper-declined');

    windowsAnswers = 'yes';
    await card.getByRole('button', { name: 'Allow' }).click();
    await card.waitFor({ state: 'detached' });
    assert.equal(fake.asked('helper_install').length, 2);
    // The next ask finds the helper answering: the card is settled and the asking stops.
    const before = fake.asked('helper_status').length;
    await main.clock.runFor(3_000);
    // The answer travels back to the page in real time, after the ask has reached the program.
    await until('the ask for the helper', () => (fake.asked('helper_status').length > before ? true : undefined));
    await main.waitForTimeout(1_000);
    const asked = fake.asked('helper_status').length;
    await main.clock.runFor(9_000);
    assert.equal(fake.asked('helper_status').length, asked);
    await choice(main, 'My PC is slow').waitFor();
    await main.waitForTimeout(GLIDE_MS);
    assert.deepEqual(await main.evaluate(readingRuleBreaks, '.homeScreen'), []);
    await keepScreenshot(main, 'home-settled');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('fades the choices out on one typed character and back when it is cleared, and sends each start with its source', async () => {
    const fake = program();
    const { context, main, errors } = await open(fake);
    const choices = main.locator('.homeScreen-choices');
    const look = () => choices.evaluate((group) => [getComputedStyle(group).opacity, getComputedStyle(group).visibility]);
    assert.deepEqual(await look(), ['1', 'visible']);
    const before = await choices.boundingBox();
    await box(main).press('x');
    await main.waitForFunction(() => getComputedStyle(document.querySelector('.homeScreen-choices') as Element).opacity === '0');
    assert.deepEqual(await look(), ['0', 'hidden']);
    // They keep their room: nothing moves.
    assert.deepEqual(await choices.boundingBox(), before);
    await keepScreenshot(main, 'home-typed');
    await box(main).press('Backspace');
    await main.waitForFunction(() => getComputedStyle(document.querySelector('.homeScreen-choices') as Element).opacity === '1');
    assert.deepEqual(await look(), ['1', 'visible']);

    await choice(main, 'My Wi-Fi keeps cutting out').click();
    await choice(main, 'Check my whole PC').click();
    await box(main).fill('  the sound is gone  ');
    await box(main).press('Enter');
    await main.waitForFunction(() => true);
    assert.deepEqual(starts(fake), [
      { text: 'My Wi-Fi keeps cutting out', source: 'chip', attachments: [] },
      { text: 'Check my whole PC', source: 'scan', attachments: [] },
      { text: 'the sound is gone', source: 'bar', attachments: [] },
    ]);
    assert.equal(await box(main).inputValue(), '  the sound is gone  ');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('sends a pasted 4,000 × 3,000 picture as a waiting 1,600 × 1,200 JPEG, the choices hidden meanwhile', async () => {
    const fake = program();
    const { context, main, errors } = await open(fake);
    await paste(main, { picture: [4_000, 3_000] });
    await main.getByText('Picture of your screen').waitFor();
    assert.equal(await choice(main, 'My PC is slow').count(), 0);
    assert.equal(await box(main).getAttribute('placeholder'), 'Add a few words about it');
    assert.equal(await box(main).inputValue(), '');
    assert.deepEqual(await main.evaluate(readingRuleBreaks, '.homeScreen'), []);
    await main.waitForTimeout(GLIDE_MS);
    await keepScreenshot(main, 'home-picture-waiting');

    await box(main).fill('this error');
    await box(main).press('Enter');
    await main.getByRole('region', { name: 'Attachments' }).waitFor({ state: 'detached' });
    const [sent] = starts(fake);
    assert.equal(sent?.text, 'this error');
    assert.equal(sent?.source, 'bar');
    const attachments = sent?.attachments as Attachment[];
    assert.equal(attachments.length, 1);
    const [picture] = attachments;
    assert.equal(picture?.kind, 'screenshot');
    const seen = await main.evaluate(async (data64) => {
      const bytes = Uint8Array.from(atob(data64), (char) => char.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
      return { jpeg: bytes[0] === 0xff && bytes[1] === 0xd8, size: [bitmap.width, bitmap.height] };
    }, picture?.kind === 'screenshot' ? picture.data_base64 : '');
    assert.deepEqual([picture?.kind === 'screenshot' ? picture.mime : null, seen], ['image/jpeg', { jpeg: true, size: [1_600, 1_200] }]);
    // Once nothing waits the choices are back, faded out while the words stay in the box.
    await main.locator('.homeScreen-choices').waitFor({ state: 'attached' });
    assert.equal(await box(main).inputValue(), 'this error');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('turns seven pasted lines into a text attachment, and keeps a dropped picture but refuses a dropped PDF', async () => {
    const fake = program();
    const { context, main, errors } = await open(fake);
    const lines = Array.from({ length: 7 }, (_, i) => `at Printer.spool (spool.js:${i + 1}:4)`).join('\n');
    await paste(main, { text: lines });
    await main.getByText('Text you added (7 lines)').waitFor();
    assert.equal(await box(main).inputValue(), '');

    const pdf = join(files, 'invoice.pdf');
    writeFileSync(pdf, '%PDF-1.4\n%%EOF\n');
    await drop(context, main, [pdf]);
    await main.getByText('Only pictures can be added. To add text, copy it and paste it here.').waitFor();
    const png = join(files, 'screen.png');
    writeFileSync(png, Buffer.from(await main.evaluate(pictureInPage, [800, 600] as const), 'base64'));
    await drop(context, main, [png]);
    await main.getByText('Picture of your screen').waitFor();
    // The box never receives a path.
    assert.equal(await box(main).inputValue(), '');
    await main.waitForTimeout(GLIDE_MS);
    await keepScreenshot(main, 'home-dropped');

    await box(main).fill('printing fails');
    await box(main).press('Enter');
    await main.getByRole('region', { name: 'Attachments' }).waitFor({ state: 'detached' });
    const attachments = starts(fake)[0]?.attachments as Attachment[];
    assert.deepEqual(
      attachments.map((item) => (item.kind === 'screenshot' ? [item.kind, item.mime] : [item.kind, item.text])),
      [
        ['error_text', lines],
        ['screenshot', 'image/jpeg'],
      ],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Every card and every screen that stands alone, each drawn in a fresh window: the rule holds.
  const troubled = { state: 'offline', trouble: { kind: 'unreachable', reason: 'No route to the service.', attempts: 3 } };
  for (const shown of [
    {
      name: 'home-card-disk-full',
      words: 'Your PC is almost out of space',
      more: { scan_last: () => ({ at: Date.now(), result: { attention: [{ area: 'disk', severity: 'crit' }] } }) },
    },
    {
      name: 'home-card-busy-app',
      words: 'Photo Importer has been busy for half an hour',
      more: { watch_status: () => ({ on: true, busy: { app_id: 'photos', name: 'Photo Importer', minutes: 34 }, put_off: {} }) },
    },
    { name: 'home-card-connection', words: "Can't connect to Mendly right now", more: { snapshot: () => ({ connection: troubled }) } },
    {
      name: 'home-card-update',
      words: 'A new version of Mendly is ready',
      more: { update_check: () => ({ version: '9.9.9', notes: null, date: null }) },
      // The program is asked for an update 15 s after the first screen.
      wait: async (main: Page) => main.clock.runFor(15_000),
    },
    {
      name: 'home-solo-offline',
      words: "Your PC isn't connected to the internet",
      more: {
        snapshot: () => ({ connection: troubled }),
        scan_last: () => ({ at: Date.now(), result: { attention: [], network: { online: false } } }),
      },
    },
    {
      name: 'home-solo-blocked',
      words: "Mendly can't connect",
      more: { snapshot: () => ({ connection: { state: 'blocked', code: 'rate_limited', message: 'Too many tries. Wait a minute.' } }) },
    },
    {
      name: 'home-solo-update-failed',
      words: "The update didn't work. Try again in a few minutes, or download Mendly again from",
      more: {
        snapshot: () => ({ connection: { state: 'blocked', code: 'app_too_old', message: 'Update Mendly.' } }),
        update_install: () => {
          throw new Error('The installer could not be downloaded.');
        },
      },
      wait: async (main: Page) => main.getByRole('button', { name: 'Update now' }).click(),
    },
  ] satisfies { name: string; words: string; more: Record<string, Answer>; wait?: (main: Page) => Promise<void> }[]) {
    it(`keeps the reading rule on ${shown.name}`, async () => {
      const fake = program(shown.more);
      const context = await newContext(browser, { viewport: SIZE });
      await context.clock.install();
      await fake.attach(context);
      const main = await fake.openWindow(context, 'main', `${server.origin}/index.html`);
      const errors = pageErrors(main);
      await main.locator('.homeScreen').waitFor();
      await shown.wait?.(main);
      await main.getByText(shown.words).first().waitFor();
      await main.waitForTimeout(GLIDE_MS);
      assert.deepEqual(await main.evaluate(readingRuleBreaks, '.homeScreen'), []);
      await keepScreenshot(main, shown.name);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it('fades the foot of a middle that holds more than it shows, and not once it is scrolled to its end', async () => {
    const fake = program({ helper_status: () => ({ state: 'not_registered', reachable: false }) });
    const { context, main, errors } = await open(fake);
    await main.getByRole('region', { name: 'Allow Mendly to fix settings' }).waitFor();
    await box(main).click();
    for (let line = 1; line <= 6; line += 1) {
      await main.keyboard.type(`line ${line}`);
      await main.keyboard.press('Shift+Enter');
    }
    await main.waitForTimeout(GLIDE_MS);
    const middle = main.locator('.homeScreen-middle');
    const scrollTo = (top: 'start' | 'end') =>
      middle.evaluate((area, where) => {
        area.scrollTop = where === 'start' ? 0 : area.scrollHeight;
        return new Promise((resolve) => requestAnimationFrame(resolve));
      }, top);
    await scrollTo('start');
    assert.equal(await middle.evaluate((area) => area.scrollHeight > area.clientHeight + 1), true);
    await main.waitForFunction(() => document.querySelector('.homeScreen-middle')?.hasAttribute('data-fade') === true);
    assert.notEqual(await middle.evaluate((area) => getComputedStyle(area).maskImage), 'none');
    await keepScreenshot(main, 'home-middle-fades');
    await scrollTo('end');
    await main.waitForFunction(() => document.querySelector('.homeScreen-middle')?.hasAttribute('data-fade') === false);
    assert.equal(await middle.evaluate((area) => getComputedStyle(area).maskImage), 'none');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
