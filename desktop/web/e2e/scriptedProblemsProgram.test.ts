// The three scripted problems as a new user meets them, on the program's own catalog: the real
// program behind the browser shell on the simulated laptop with its built-in catalog (no fixture
// catalog installed) and devservice offering its signed catalog update, as scripts/run starts
// it. Signed in with devservice's e-mail code, the program downloads the update, is started again
// and uses it; then each problem is typed into Home's box and fixed through its approval card,
// with devservice's scenario checking the fault gone before it ends the problem fixed: the stuck
// printer (the update's printer.cancel_jobs), the weak Wi-Fi (a join of the stronger saved
// network) and the full disk (the caches held), whose Undo on the result card brings the files
// back. Before the restart the stuck printer cannot be fixed, and once fixed there is nothing to
// fix: each of those problems ends with the scenario's words, and the screen waits for nothing
// more. Nothing devservice received holds a real name of the laptop.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { keepScreenshot, launch, newContext } from './support/browser.ts';
import { invoke, Program, type Windows } from './support/realProgram.ts';
import { isObject, until } from './support/pages.ts';

// The laptop's real names: its printers, its saved networks, its computer and its user.
const REAL_NAMES = ['Office Printer', 'Living Room Printer', 'Kitchen Printer', 'Upstairs Printer', 'Kowalski', 'KOWALSKI', 'Aroma', 'ANA-LAPTOP', 'Ana Oliveira'];
// A file of the caches category on the laptop (a temporary file unchanged for eight days).
const HELD_FILE = 'C/Users/ana/AppData/Local/Temp/installer_cache.tmp';

describe('The scripted problems on the program\'s own tools and devservice\'s catalog update', () => {
  let browser: Browser;
  let program: Program;
  let context: BrowserContext;
  let windows: Windows;
  let main: Page;

  async function openPages(): Promise<void> {
    windows = await program.open(context);
    main = windows.main;
  }

  // Types the problem into Home's box, approves the change on its card and waits for the end.
  async function fix(problem: string, scenario: string, summary: string): Promise<void> {
    const box = main.locator('[data-screen="home"] textarea');
    await box.waitFor();
    await box.fill(problem);
    await box.press('Enter');
    await main.getByRole('region', { name: 'Conversation' }).waitFor();
    await main.locator('.callCard', { hasText: 'Needs your OK' }).getByRole('button', { name: 'Fix it' }).click({ timeout: 90_000 });
    await program.scenarioPassed(scenario);
    await main.getByText(summary).waitFor();
    await main.getByText('Saved to History').waitFor();
  }

  // Types the problem into Home's box; the scenario ends it with `words` and no change: the
  // header says Done, and neither Thinking nor Stop is left waiting for a turn that has ended.
  async function endsWithoutFix(problem: string, words: string): Promise<void> {
    const box = main.locator('[data-screen="home"] textarea');
    await box.waitFor();
    await box.fill(problem);
    await box.press('Enter');
    const conversation = main.getByRole('region', { name: 'Conversation' });
    await conversation.waitFor();
    await conversation.getByText(words).waitFor({ timeout: 90_000 });
    await conversation.locator('.conv-status', { hasText: 'Done' }).waitFor({ timeout: 10_000 });
    assert.equal(await main.getByText('Thinking…').count(), 0, 'nothing is thought about any more');
    assert.equal(await main.getByRole('button', { name: 'Stop' }).count(), 0, 'there is nothing to stop');
    await main.getByPlaceholder('Ask about something else…').waitFor();
  }

  async function backHome(): Promise<void> {
    await main.getByRole('button', { name: 'Back' }).click();
    await main.locator('[data-screen="home"] textarea').waitFor();
  }

  before(async () => {
    browser = await launch();
    program = await Program.start({ profile: 'laptop', catalog: 'built-in', catalogUpdate: true });
    context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    await openPages();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await program?.stop();
  });

  it('signs in by e-mail code and takes the catalog update', async () => {
    const email = 'ana@example.com';
    assert.deepEqual(await invoke(main, 'auth_request_code', { email }), { value: null });
    const sent = (await program.service_hook(`/email-code?email=${encodeURIComponent(email)}`)) as { code: string };
    const verified = (await invoke(main, 'auth_verify_code', { email, code: sent.code })) as { value?: unknown };
    assert.ok(isObject(verified.value), JSON.stringify(verified));
    // English words: the laptop follows its computer into Portuguese otherwise.
    assert.ok(isObject(((await invoke(main, 'language_set', { choice: 'en' })) as { value?: unknown }).value));
    await program.waitForOutput(/downloaded catalog 1\.0\.0\.1; it is used after the next restart/, 60_000);
  });

  // Before the restart the program does not know the update's fix: the scenario says so in a
  // user's words and ends the problem, and the screen stops waiting for more at once.
  it('ends the first printer attempt, whose fix the update brings, with words for the user and no wait', async () => {
    // The pages opened again read the signed-in state: Home.
    await context.close();
    context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    await openPages();
    await endsWithoutFix('My printer is stuck', 'This fix comes with an update that Mendly has downloaded: quit Mendly from its tray and start it again, then describe the problem again.');
    assert.doesNotMatch(await main.getByRole('region', { name: 'Conversation' }).innerText(), /step \d+ of the scenario/);
    await keepScreenshot(main, 'scripted-printer-before-update');
    await backHome();
  });

  it('uses the catalog update after a start again', async () => {
    const hellos = async () => ((await program.service_hook('/ws/status')) as { hellos: number }).hellos;
    const before = await hellos();
    await context.close();
    await program.restart(/catalog: Loaded .*source: "update:[^"]*1\.0\.0\.1"/);
    context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    await openPages();
    await main.locator('[data-screen="home"] textarea').waitFor();
    // Still signed in: the started program greets devservice again by itself.
    await until('the hello after the restart', async () => ((await hellos()) > before ? true : undefined), 60_000);
  });

  it('fixes the stuck printer: list, queue, the approved cancel, the queue checked empty', async () => {
    await fix('My printer is stuck', 'stuck_printer', 'The stuck job was cancelled and the queue is empty again.');
    await keepScreenshot(main, 'scripted-stuck-printer');
    await backHome();
  });

  it('fixes the weak Wi-Fi: details, scan, the approved join, the signal checked', async () => {
    await fix('My Wi-Fi is slow', 'weak_wifi', 'its signal is much better there');
    await backHome();
  });

  it('finds nothing to fix in a second printer attempt, and says so', async () => {
    await endsWithoutFix('My printer is stuck again', 'is empty: no print job is stuck there, so there is nothing to fix.');
    await backHome();
  });

  it('fixes the full disk: space, scan, the approved clean, the space checked; Undo brings the files back', async () => {
    assert.ok(existsSync(join(program.simRoot, HELD_FILE)), 'the cache file is in its place at first');
    await fix('My disk is full', 'full_disk_fixed', 'Undo puts them back.');
    assert.ok(!existsSync(join(program.simRoot, HELD_FILE)), 'the cleanup took the cache file');
    await main.getByRole('button', { name: 'Undo' }).click();
    await main.getByRole('button', { name: 'Undone' }).waitFor();
    assert.ok(existsSync(join(program.simRoot, HELD_FILE)), 'Undo put the cache file back');
  });

  it('sent devservice no real name of the laptop', async () => {
    const received = JSON.stringify(await program.service_hook('/ws/messages'));
    for (const name of REAL_NAMES) assert.ok(!received.includes(name), `${name} reached devservice: ${received}`);
    assert.ok(received.includes('"function_result"'), 'the record holds the conversations');
  });
});
