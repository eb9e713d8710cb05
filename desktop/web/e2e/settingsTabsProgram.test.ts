// Settings' Updates and This PC tabs against the real program behind the browser shell
// (support/realProgram.ts): an update that devservice's endpoint offers, found by the shell's
// check 15 s after the window opens and installed through the shell's one install; the laptop's
// last scan with Check again, the watch, opening at login over the simulated registry (from the
// PC's Program Files and from elsewhere) and the language reaching the quick bar.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { keepScreenshot, launch, newContext, pageErrors } from './support/browser.ts';
import { called, hear, heard, invoke, Program, recordCommands, type StartOptions, type Windows } from './support/realProgram.ts';
import { isObject, readingRuleBreaks, until } from './support/pages.ts';

const RUN_KEY = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run';
// Notes come from the update endpoint; the tab draws them as text, markup and link included.
const NOTES = 'Faster scans.\n<b>Bold</b> <a href="https://evil.example/">a link</a> **not bold**\n<img src=x onerror="alert(1)">';

const commandsSent = async (main: Page, cmd: string) => (await called(main, cmd)).length;

interface Run {
  program: Program;
  context: BrowserContext;
  windows: Windows;
  errors: string[];
}

// The program on its PC with both windows open, signed in by e-mail code; `ready` runs between
// the program's start and the pages'.
async function signedIn(
  browser: Browser,
  options: StartOptions & { clock?: boolean; ready?: (program: Program) => Promise<void> },
): Promise<Run> {
  const program = await Program.start(options);
  try {
    await options.ready?.(program);
    const context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    await context.addInitScript(recordCommands);
    if (options.clock === true) await context.clock.install();
    const windows = await program.open(context);
    const errors = pageErrors(windows.main);
    const email = 'ana@example.com';
    assert.deepEqual(await invoke(windows.main, 'auth_request_code', { email }), { value: null });
    const sent = (await program.service_hook(`/email-code?email=${encodeURIComponent(email)}`)) as { code: string };
    const verified = (await invoke(windows.main, 'auth_verify_code', { email, code: sent.code })) as { value?: unknown };
    assert.ok(isObject(verified.value), JSON.stringify(verified));
    // English words: the laptop follows its computer into Portuguese otherwise.
    assert.ok(isObject(((await invoke(windows.main, 'language_set', { choice: 'en' })) as { value?: unknown }).value));
    await windows.main.reload();
    await windows.main.waitForFunction(() => window.__MENDLY_BRIDGE__ !== undefined);
    await windows.main.getByRole('button', { name: 'Settings', exact: true }).waitFor();
    return { program, context, windows, errors };
  } catch (failure) {
    await program.stop();
    throw failure;
  }
}

async function openTab(main: Page, name: string): Promise<void> {
  await main.getByRole('button', { name: 'Settings', exact: true }).click();
  await main.getByRole('group', { name: 'Settings sections' }).getByRole('button', { name, exact: true }).click();
  await main.getByRole('region', { name }).waitFor();
}

describe('Settings Updates and This PC with the real program', () => {
  let browser: Browser;
  let run: Run | undefined;

  before(async () => {
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
  });

  const end = async () => {
    await run?.context.close();
    await run?.program.stop();
    run = undefined;
  };

  it('opens Updates on the update found at start and installs it once, from here or from Home', async () => {
    try {
      run = await signedIn(browser, {
        clock: true,
        // The package's download waits, so the install is seen running.
        ready: (program) => program.offerUpdate('0.5.0', NOTES, 6_000),
      });
      const { program, windows, errors } = run;
      const main = windows.main;
      // The shell looks for an update 15 s after its first screen.
      await main.clock.fastForward(15_000);
      const home = main.locator('[data-screen="home"]');
      // The helper's card comes before the update's: put off.
      const helperCard = home.getByRole('region', { name: /^(Part of Mendly is missing|Allow Mendly to fix settings)$/ });
      const updateCard = home.getByRole('region', { name: 'A new version of Mendly is ready' });
      await until('the update card', async () => {
        if (await helperCard.isVisible()) await helperCard.getByRole('button', { name: 'Not now' }).click();
        return (await updateCard.isVisible()) ? true : undefined;
      });

      await openTab(main, 'Updates');
      const updates = main.getByRole('region', { name: 'Updates' });
      await updates.getByText('Version 0.5.0 is available').waitFor();
      assert.equal(await updates.locator('.settings-notes').textContent(), NOTES);
      assert.equal(await updates.locator('a, b, img').count(), 0);
      const check = updates.getByRole('button', { name: 'Check for updates' });
      assert.match((await check.getAttribute('class')) ?? '', /\bbtn-ghost\b/);
      await updates.getByText('Details', { exact: true }).click();
      await updates.getByText(/^Screens: built into this version\. /).waitFor();
      await updates.getByText(/^Functions: catalog devservice-scenarios-1 \(12 functions, downloaded from the server\)/).waitFor();
      await keepScreenshot(main, 'settings-updates-available');

      await updates.getByRole('button', { name: 'Install and restart' }).click();
      const installing = updates.getByRole('status');
      await installing.getByText('Installing…').waitFor();
      assert.equal(await check.isDisabled(), true);
      assert.equal(await updates.getByRole('button', { name: 'Install and restart' }).count(), 0);
      await keepScreenshot(main, 'settings-updates-installing');

      // The install is the shell's: another tab and back, and Home's card, show it running.
      await main.getByRole('group', { name: 'Settings sections' }).getByRole('button', { name: 'Permissions' }).click();
      await main.getByRole('group', { name: 'Settings sections' }).getByRole('button', { name: 'Updates' }).click();
      await main.getByRole('region', { name: 'Updates' }).getByText('Installing…').waitFor();
      await main.getByRole('button', { name: 'Back' }).click();
      const homeButton = updateCard.getByRole('button', { name: 'Updating…' });
      await homeButton.waitFor();
      assert.equal(await homeButton.isDisabled(), true);
      await homeButton.click({ force: true });

      // The download's wait ends: the PC starts the installer, once, and the program ends for it.
      const started = await until('the installer', () => {
        const programs = program.startedPrograms();
        return programs.length > 0 ? programs : undefined;
      });
      assert.equal(started.length, 1);
      assert.match(started[0] ?? '', /mendly-desktop-setup-0\.5\.0\.exe$/);
      assert.equal(await commandsSent(main, 'update_install'), 1);
      const requests = (await program.service_hook('/requests')) as { requests: Array<{ method: string; target: string }> };
      assert.equal(requests.requests.filter((request) => request.target === '/api/updates/package/0.5.0').length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await end();
    }
  });

  it('shows the laptop\'s last scan with Check again, turns the watch off, offers no startup switch outside Program Files, and carries a language to the quick bar', async () => {
    try {
      run = await signedIn(browser, { profile: 'laptop', catalog: 'built-in' });
      const { windows, errors } = run;
      const { main, quick } = windows;
      await hear(quick, 'watch', 'language');
      await openTab(main, 'This PC');
      const pc = main.getByRole('region', { name: 'This PC' });

      // The real health scan of the laptop, which Home ran as the window opened.
      const health = pc.locator('.settings-health');
      await health.waitFor({ timeout: 60_000 });
      await until('the scan', async () => ((await pc.locator('.readout').count()) > 0 ? true : undefined), 60_000);
      assert.match((await health.textContent()) ?? '', /Checked /);
      const scans = await commandsSent(main, 'scan_run');
      const again = pc.getByRole('button', { name: /^(Check again|Checking…)$/ });
      await pc.getByRole('button', { name: 'Check again' }).click();
      await until('the scan run again', async () =>
        (await commandsSent(main, 'scan_run')) > scans && (await again.textContent()) === 'Check again' ? true : undefined,
      60_000);
      assert.match((await health.textContent()) ?? '', /Checked just now/);
      assert.equal(await pc.getByText(/^The last check did not finish/).count(), 0);

      // The watch: the program's answer moves the chip, and every window hears it.
      const watch = pc.getByRole('group', { name: 'Keep an eye on this PC: On or Off' });
      await until('the watch read', async () => ((await watch.getByRole('button', { name: 'On' }).getAttribute('aria-pressed')) === 'true' ? true : undefined));
      await watch.getByRole('button', { name: 'Off' }).click();
      await until('the watch off', async () => ((await watch.getByRole('button', { name: 'Off' }).getAttribute('aria-pressed')) === 'true' ? true : undefined));
      assert.deepEqual(((await invoke(main, 'watch_status')) as { value?: { on?: unknown } }).value?.on, false);
      await until('the watch event in the quick bar', async () =>
        (await heard(quick, 'watch')).some((status) => isObject(status) && status.on === false) ? true : undefined,
      );

      // Outside Program Files the program cannot open at login: both chips off limits.
      const startup = pc.getByRole('group', { name: 'Open Mendly when this PC starts: On or Off' });
      await pc.getByText('This works once Mendly is installed from https://mendly.example.').waitFor();
      assert.deepEqual(await Promise.all((await startup.getByRole('button').all()).map((chip) => chip.isDisabled())), [true, true]);

      // The laptop speaks Portuguese and English; with English chosen, Automatic names Portuguese.
      const menu = pc.getByRole('combobox', { name: 'Language' });
      assert.equal(await menu.inputValue(), 'en');
      assert.equal(await menu.locator('option[value="auto"]').textContent(), 'Automatic (Português (Brasil))');
      await keepScreenshot(main, 'settings-this-pc');
      // Home's buttons lead here: the tab reads as Home does.
      assert.deepEqual(await main.evaluate(readingRuleBreaks, '[data-tab="this-mac"]'), []);
      const lang = (page: Page) => page.evaluate(() => document.documentElement.lang);
      await menu.selectOption('de');
      await until('German in the quick bar', async () => ((await lang(quick)) === 'de-DE' ? true : undefined));
      await until('German here', async () => ((await lang(main)) === 'de-DE' ? true : undefined));
      const hier = main.getByRole('region', { name: 'Dieser PC' });
      assert.equal(await hier.getByRole('combobox', { name: 'Sprache' }).inputValue(), 'de');
      assert.ok((await heard(quick, 'language')).some((info) => isObject(info) && info.choice === 'de'));
      assert.deepEqual(errors, []);
    } finally {
      await end();
    }
  });

  it('switches opening at login On and Off from the PC\'s Program Files, the Run value following in the registry', async () => {
    try {
      run = await signedIn(browser, { profile: 'laptop', catalog: 'built-in', installed: true });
      const { program, windows, errors } = run;
      const main = windows.main;
      await openTab(main, 'This PC');
      const pc = main.getByRole('region', { name: 'This PC' });
      await pc.getByText('It waits by the clock at the bottom of the screen, ready when something goes wrong.').waitFor();
      const startup = pc.getByRole('group', { name: 'Open Mendly when this PC starts: On or Off' });
      const chip = (name: 'On' | 'Off') => startup.getByRole('button', { name, exact: true });
      const selected = async (name: 'On' | 'Off') => ((await chip(name).getAttribute('aria-pressed')) === 'true' ? true : undefined);
      const runValue = () => program.registryValues(RUN_KEY).get('Mendly');
      const installed = '"C:\\Program Files\\Mendly\\mendly-desktop.exe" --login';

      // Whatever it was at the start, Off takes the value away and On writes it back.
      await chip('Off').click();
      await until('Off', () => selected('Off'));
      await until('the Run value gone', () => (runValue() === undefined ? true : undefined));
      await chip('On').click();
      await until('On', () => selected('On'));
      await until('the Run value back', () => (runValue() === installed ? true : undefined));
      assert.deepEqual(((await invoke(main, 'open_at_login_get')) as { value?: unknown }).value, { on: true, available: true });
      await keepScreenshot(main, 'settings-this-pc-installed');
      await chip('Off').click();
      await until('Off again', () => selected('Off'));
      await until('the Run value gone again', () => (runValue() === undefined ? true : undefined));
      assert.equal(await pc.locator('[data-switch="open-at-login"] .settings-error').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await end();
    }
  });
});
