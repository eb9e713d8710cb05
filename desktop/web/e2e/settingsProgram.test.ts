// Settings against the real program behind the browser shell (support/realProgram.ts): its frame
// at the smallest window, the privacy policy in two languages, the ways to sign in against
// devservice's account API (a provider's page played in a second browser page), History after
// devservice's full-disk scenario, sign-out and deleting the account.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { keepScreenshot, launch, newContext } from './support/browser.ts';
import { invoke, Program, type Windows } from './support/realProgram.ts';
import { isObject, until } from './support/pages.ts';

const GERMAN_HEADINGS = [
  'Wer wir sind',
  'Was Ihren Computer verlässt',
  'Was ersetzt wird, bevor es Ihren Computer verlässt',
  'Was Ihren Computer nie verlässt',
  'Was wir speichern und wie lange',
  'Wer es sieht',
  'Ihr Konto löschen',
];
const WARNING =
  'This deletes your account, your devices and your problem records on the server, and the history and alias map on this PC';

describe('Settings with the real program', () => {
  let browser: Browser;
  let program: Program;
  let context: BrowserContext;
  let windows: Windows;
  let main: Page;

  // Plays the user on the provider page the program opened last: signed in there as `subject`.
  async function onProviderPage(opened: number, provider: string, extra: Record<string, string>): Promise<void> {
    const page = await until('the provider page', () =>
      program
        .openedAddresses()
        .slice(opened)
        .find((url) => url.startsWith('https://')),
    );
    const visitor = await context.newPage();
    try {
      const query = new URLSearchParams({ provider, ...extra }).toString();
      const landed = await visitor.goto(`${program.service}/__test/provider/authorize?${new URL(page).search.slice(1)}&${query}`);
      assert.equal(landed?.status(), 200);
    } finally {
      await visitor.close();
    }
  }

  async function signInWithMicrosoft(): Promise<void> {
    const opened = program.openedAddresses().length;
    await main.getByRole('button', { name: 'Sign in with Microsoft' }).click();
    await onProviderPage(opened, 'microsoft', { subject: 'ms-ana', email: 'ana@example.com' });
    await main.locator('[data-screen="home"] textarea').waitFor();
  }

  const title = () => main.getByRole('heading', { level: 1 });
  const chip = (name: string) => main.getByRole('group', { name: /^(Settings sections|Bereiche der Einstellungen)$/ }).getByRole('button', { name, exact: true });
  const status = () => main.getByRole('region', { name: 'Account' }).getByRole('status');

  async function openAccount(): Promise<void> {
    await main.getByRole('button', { name: 'Settings', exact: true }).click();
    await chip('Account').click();
    await main.getByRole('region', { name: 'Account' }).waitFor();
  }

  before(async () => {
    browser = await launch();
    program = await Program.start();
    await program.service_hook('/settings', { providers: ['apple', 'google', 'microsoft'] });
    context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    windows = await program.open(context);
    main = windows.main;
    await signInWithMicrosoft();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await program?.stop();
  });

  it('opens over Home with History or Settings in its header, its seven tabs in one row at 560 px', async () => {
    await main.getByRole('button', { name: 'History', exact: true }).click();
    await until('the History header', async () => ((await title().textContent()) === 'History' ? true : undefined));
    await chip('Permissions').click();
    assert.equal(await title().textContent(), 'Settings');
    // The program lists all eight groups.
    await until('the eight groups', async () => ((await main.locator('.settings-row').count()) === 8 ? true : undefined));

    await main.setViewportSize({ width: 560, height: 420 });
    try {
      const chips = main.getByRole('group', { name: 'Settings sections' }).getByRole('button');
      assert.equal(await chips.count(), 7);
      const tops = new Set<number>();
      for (const box of await Promise.all((await chips.all()).map((one) => one.boundingBox()))) {
        assert.ok(box !== null);
        tops.add(Math.round(box.y));
      }
      assert.equal(tops.size, 1, `the chips sit on ${tops.size} rows`);
      await keepScreenshot(main, 'settings-permissions-560');
    } finally {
      await main.setViewportSize({ width: 760, height: 560 });
    }
    await main.getByRole('button', { name: 'Back' }).click();
    await main.locator('[data-screen="settings"]').waitFor({ state: 'detached' });
  });

  it('shows the privacy policy in English, and in German with its note after choosing Deutsch', async () => {
    await main.getByRole('button', { name: 'Settings', exact: true }).click();
    await chip('Privacy').click();
    await main.getByRole('heading', { name: 'Mendly privacy policy (version 2026-11-04)' }).waitFor();
    await main.getByRole('button', { name: 'Back' }).click();
    try {
      await main.locator('[data-screen="home"] select').selectOption('de');
      await main.getByRole('button', { name: 'Einstellungen', exact: true }).click();
      await chip('Datenschutz').click();
      await main.getByRole('heading', { name: 'Datenschutzerklärung von Mendly (Version 2026-11-04)' }).waitFor();
      assert.deepEqual(await main.locator('.settings-policySection h3').allTextContents(), GERMAN_HEADINGS);
      await main
        .getByText('Dies ist eine Übersetzung; wo sie von der englischen Fassung abweicht, gilt die englische Fassung.')
        .waitFor();
      await keepScreenshot(main, 'settings-privacy-de');
      await main.getByRole('button', { name: 'Zurück' }).click();
    } finally {
      await invoke(main, 'language_set', { choice: 'auto' });
    }
    await until('English again', async () =>
      (await main.evaluate(() => document.documentElement.lang)) === 'en-US' ? true : undefined,
    );
  });

  it('adds and removes a way to sign in, ends an add with Cancel and shows the service refusing the last way', async () => {
    await openAccount();
    await until('the signed-in address', async () =>
      (await main.locator('.settings-facts dd').textContent()) === 'ana@example.com' ? true : undefined,
    );
    const adds = main.locator('[data-part="add"] button');
    await until('the Add buttons', async () => ((await adds.count()) === 3 ? true : undefined));
    assert.deepEqual(await adds.allTextContents(), ['Add Microsoft', 'Add Apple', 'Add Google']);
    await main.locator('[data-way="microsoft"]', { hasText: 'ana@example.com' }).waitFor();

    const warning = async () => {
      await main.getByRole('button', { name: 'Delete my account…' }).click();
      const text = await main.locator('[data-part="delete"] .settings-rowNote').textContent();
      await main.getByRole('button', { name: 'Keep my account' }).click();
      return text;
    };
    assert.equal(await warning(), `${WARNING}. It cannot be undone.`);

    // Apple, with an address of its relay.
    const opened = program.openedAddresses().length;
    await main.getByRole('button', { name: 'Add Apple' }).click();
    await main.getByText('We opened Apple in your browser. Sign in there, then come back here.').waitFor();
    await onProviderPage(opened, 'apple', { subject: 'apple-ana', email: 'x7q2@privaterelay.appleid.com', private_relay: 'true' });
    await main.locator('[data-way="apple"]', { hasText: 'Hide My Email' }).waitFor();
    await until('the Add buttons after the link', async () => ((await adds.count()) === 3 ? true : undefined));
    assert.equal(await warning(), `${WARNING}, and ends Mendly's connection to your Apple Account. It cannot be undone.`);

    await main.locator('[data-way="apple"]').getByRole('button', { name: 'Remove' }).click();
    await main.getByText(/^Remove Apple\? This Apple account is taken off your ways to sign in\./).waitFor();
    await main.locator('.settings-question').getByRole('button', { name: 'Remove' }).click();
    await main.locator('[data-way="apple"]').waitFor({ state: 'detached' });

    // Cancel ends the add at once; the program reports nothing afterwards, and no note shows.
    await main.getByRole('button', { name: 'Add Google' }).click();
    await main.getByText('We opened Google in your browser. Sign in there, then come back here.').waitFor();
    await main.getByRole('button', { name: 'Cancel' }).click();
    await until('the Add buttons after Cancel', async () => ((await adds.count()) === 3 ? true : undefined));
    await main.waitForTimeout(1_500);
    assert.equal(await status().textContent(), '');

    // Microsoft's is the only way in: the account was made with it, and codes never reached it.
    await main.locator('[data-way="microsoft"]').getByRole('button', { name: 'Remove' }).click();
    await main.locator('.settings-question').getByRole('button', { name: 'Remove' }).click();
    await status().getByText('This is the only way left to sign in to this account.').waitFor();
    assert.equal(await main.locator('[data-way="microsoft"]').count(), 1);
    await keepScreenshot(main, 'settings-account');
    await main.getByRole('button', { name: 'Back' }).click();
  });

  it('undoes the cleanup in History, reads the list again and reopens the kept conversation', async () => {
    const before = ((await program.service_hook('/ws/status')) as { hellos: number }).hellos;
    await program.service_hook('/ws/scenario', { name: 'fixture_full_disk_fixed' });
    await program.service_hook('/ws/drop', {});
    await until('the hello for fixture_full_disk_fixed', async () => {
      const now = (await program.service_hook('/ws/status')) as { hellos: number; name: string | null };
      return now.hellos > before && now.name === 'fixture_full_disk_fixed' ? true : undefined;
    });
    await program.hook(context, 'shortcut', { shortcut: 'Alt+Space' });
    const box = windows.quick.locator('textarea');
    await box.fill('My disk is full');
    await box.press('Enter');
    await main.getByRole('region', { name: 'Conversation' }).waitFor();
    await main.locator('.callCard', { hasText: 'Needs your OK' }).getByRole('button', { name: 'Fix it' }).click();
    await program.scenarioPassed('fixture_full_disk_fixed');
    await main.getByText('Saved to History').waitFor();
    await main.getByRole('button', { name: 'Back' }).click();

    await main.getByRole('button', { name: 'History', exact: true }).click();
    const history = main.getByRole('region', { name: 'History' });
    const kept = history.getByRole('button', { name: /^Nearly full disk/ });
    await kept.waitFor();
    assert.match((await kept.textContent()) ?? '', /Fixed$/);
    const cleanup = history.locator('.settings-row[data-kind="action"]', { hasText: 'Clean up junk' });
    await cleanup.getByRole('button', { name: 'Undo' }).click();
    await history.locator('.settings-row[data-kind="undo"]', { hasText: 'Undid: clean up junk' }).waitFor();
    await cleanup.getByText('Undone', { exact: true }).waitFor();
    assert.equal(await cleanup.getByRole('button', { name: 'Undo' }).count(), 0);
    assert.match((await history.locator('.settings-row[data-kind="check"]', { hasText: 'Disk space' }).locator('.settings-rowNote').textContent()) ?? '', / · check$/);
    await keepScreenshot(main, 'settings-history');

    await kept.click();
    await main.getByRole('region', { name: 'Conversation' }).waitFor();
    await main.locator('[data-screen="settings"]').waitFor({ state: 'detached' });
    await main.getByRole('button', { name: 'Back' }).click();
    await main.locator('[data-screen="home"] textarea').waitFor();
  });

  it('signs out, and deletes the account back to the welcome', async () => {
    await openAccount();
    await main.getByRole('button', { name: 'Sign out' }).click();
    await main.getByRole('heading', { name: 'Welcome to Mendly' }).waitFor();

    await signInWithMicrosoft();
    await openAccount();
    await main.locator('[data-way="microsoft"]').waitFor();
    await main.getByRole('button', { name: 'Delete my account…' }).click();
    await main.getByText(`${WARNING}. It cannot be undone.`, { exact: true }).waitFor();
    await main.getByRole('button', { name: 'Yes, delete everything' }).click();
    await main.getByRole('heading', { name: 'Welcome to Mendly' }).waitFor();
    const state = (await invoke(main, 'auth_state')) as { value?: unknown };
    assert.ok(isObject(state.value) && state.value.state === 'signed_out', JSON.stringify(state));
  });
});
