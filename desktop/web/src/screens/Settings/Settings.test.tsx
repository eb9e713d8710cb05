import { shell } from '../../test/shell';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n';
import type { ActivityEntry, IdentitiesInfo, LastScan, SessionInfo, UpdateInfo } from '../../lib/records';
import type { ScanState } from '../../lib/scan';
import { rejectWith } from '../../test/bridge';
import { Settings, type SettingsProps } from '.';

const SESSION: SessionInfo = { email: 'ana@example.com', server_version: '1.0' };
const NOW = Date.UTC(2026, 10, 20, 12);

function settings(over: Partial<SettingsProps> = {}) {
  const props: SettingsProps = {
    session: SESSION,
    scan: scanState(),
    update: { state: 'idle' },
    available: null,
    onInstallUpdate: vi.fn(),
    onBack: vi.fn(),
    onSignedOut: vi.fn(),
    onOpenConversation: vi.fn(),
    now: () => NOW,
    ...over,
  };
  render(<Settings {...props} />);
  return props;
}
function scanState(over: Partial<ScanState> = {}): ScanState {
  return { scan: null, scanning: false, unavailable: false, error: null, rescan: vi.fn(), ...over };
}
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) {
      await Promise.resolve();
    }
  });
}
// The program's answers by command; a function's value is its answer, a thrown text its error.
function program(table: Record<string, (args: Record<string, unknown>) => unknown>) {
  shell.respond((cmd, args) => {
    const answer = table[cmd];
    return answer === undefined ? null : answer(args);
  });
}
const asked = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd);
const tab = (name: string) => within(screen.getByRole('group', { name: 'Settings sections' })).getByRole('button', { name });

beforeEach(() => {
  shell.calls.length = 0;
  shell.respond(() => null);
  setLanguage('en');
});

describe('the frame', () => {
  it('reads History while History is open and Settings on any other tab, the seven tabs in order', async () => {
    const props = settings({ section: 'history' });
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('History');
    const chips = within(screen.getByRole('group', { name: 'Settings sections' })).getAllByRole('button');
    expect(chips.map((chip) => chip.textContent)).toEqual(['Permissions', 'Account', 'Privacy', 'History', 'This PC', 'Helper', 'Updates']);
    expect(tab('History').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(tab('Privacy'));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
    expect(screen.getByRole('region', { name: 'Privacy' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(props.onBack).toHaveBeenCalledTimes(1);
  });

  it('makes a tab afresh each time it shows', async () => {
    program({ permissions_get: () => [['printer', 'ask']] });
    settings();
    await settle();
    fireEvent.click(tab('Privacy'));
    fireEvent.click(tab('Permissions'));
    await settle();
    expect(asked('permissions_get')).toHaveLength(2);
  });
});

describe('Permissions', () => {
  it('shows a row only for the groups both sides know, in the screen order', async () => {
    program({
      permissions_get: () => [
        ['settings', 'never'],
        ['printer', 'ask'],
        ['teleport', 'auto'],
        ['cleanup', 'auto'],
        ['network', 'ask'],
        ['devices', 'ask'],
      ],
    });
    settings();
    await settle();
    const rows = document.querySelectorAll('.settings-row');
    expect([...rows].map((row) => row.getAttribute('data-group'))).toEqual(['printer', 'network', 'cleanup', 'devices', 'settings']);
    const other = screen.getByRole('group', { name: 'Other PC settings: Auto, Ask or Never' });
    expect(within(other).getByRole('button', { name: 'Never' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('selects a chosen mode at once and keeps it with the failure’s text when the program refuses', async () => {
    program({
      permissions_get: () => [['printer', 'ask']],
      permissions_set: () => rejectWith('database error: disk I/O error'),
    });
    settings();
    await settle();
    const printer = screen.getByRole('group', { name: 'Printer and scanner: Auto, Ask or Never' });
    fireEvent.click(within(printer).getByRole('button', { name: 'Auto' }));
    expect(within(printer).getByRole('button', { name: 'Auto' }).getAttribute('aria-pressed')).toBe('true');
    await settle();
    expect(asked('permissions_set').map((call) => call.args)).toEqual([{ group: 'printer', mode: 'auto' }]);
    expect(screen.getByText('database error: disk I/O error')).toBeTruthy();
    expect(within(printer).getByRole('button', { name: 'Auto' }).getAttribute('aria-pressed')).toBe('true');
    expect(within(printer).getByRole('button', { name: 'Ask' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('shows a failed read as its error and no rows', async () => {
    program({ permissions_get: () => rejectWith('database error: locked') });
    settings();
    await settle();
    expect(screen.getByText('database error: locked')).toBeTruthy();
    expect(document.querySelectorAll('.settings-row')).toHaveLength(0);
  });
});

describe('Privacy', () => {
  it('shows the policy in the app’s language with its note', () => {
    settings({ section: 'privacy' });
    expect(screen.getByRole('heading', { name: 'Mendly privacy policy (version 2026-11-04)' })).toBeTruthy();
    act(() => setLanguage('de'));
    expect(screen.getByRole('heading', { name: 'Datenschutzerklärung von Mendly (Version 2026-11-04)' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Wer wir sind' })).toBeTruthy();
    expect(
      screen.getByText('Dies ist eine Übersetzung; wo sie von der englischen Fassung abweicht, gilt die englische Fassung.'),
    ).toBeTruthy();
  });
});

describe('Account', () => {
  const ways = (extra: IdentitiesInfo['identities'] = []): IdentitiesInfo => ({
    email: { address: 'ana@example.com', codes_reach: true, private_relay: false },
    identities: extra,
  });

  it('leaves the ways out with a note when they cannot be read, and names Apple in the warning meanwhile', async () => {
    program({ identities_list: () => rejectWith('Nobody is signed in.'), auth_providers: () => ['google'] });
    settings({ section: 'account' });
    await settle();
    expect(screen.getByText('The ways to sign in could not be loaded right now.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add Google' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Delete my account…' }));
    expect(screen.getByText(/If you signed in with Apple, it also ends/)).toBeTruthy();
  });

  it('reads the list again on a link it did not start, and shows no note for a late cancel', async () => {
    const current = { info: ways() };
    program({ identities_list: () => current.info, auth_providers: () => ['apple', 'google', 'microsoft'] });
    settings({ section: 'account' });
    await settle();
    const adds = () => screen.getAllByRole('button', { name: /^Add / }).map((button) => button.textContent);
    expect(adds()).toEqual(['Add Microsoft', 'Add Apple', 'Add Google']);

    current.info = ways([{ id: 'a1', provider: 'apple', email: null, private_relay: true }]);
    act(() => shell.emit('sign_in', { outcome: 'linked', identity: 'a1' }));
    await settle();
    expect(screen.getByText('Hide My Email')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Add Google' }));
    await settle();
    expect(screen.getByText('We opened Google in your browser. Sign in there, then come back here.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    act(() => shell.emit('sign_in', { outcome: 'cancelled' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('');
    expect(asked('auth_oauth_cancel')).toHaveLength(1);
    expect(adds()).toEqual(['Add Microsoft', 'Add Apple', 'Add Google']);
  });

  it('keeps a way the service refuses to remove, with the service’s words', async () => {
    program({
      identities_list: () => ways([{ id: 'm1', provider: 'microsoft', email: 'ana@example.com', private_relay: false }]),
      identity_remove: () => rejectWith('This is the only way left to sign in to this account.'),
    });
    settings({ section: 'account' });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(screen.getByText(/^Remove Microsoft\? This Microsoft account/)).toBeTruthy();
    const question = document.querySelector('.settings-question') as HTMLElement;
    fireEvent.click(within(question).getByRole('button', { name: 'Remove' }));
    await settle();
    expect(asked('identity_remove').map((call) => call.args)).toEqual([{ id: 'm1' }]);
    expect(within(screen.getByRole('status')).getByText('This is the only way left to sign in to this account.')).toBeTruthy();
    expect(document.querySelector('[data-way="microsoft"]')).not.toBeNull();
  });
});

describe('History', () => {
  const row = (fields: Partial<ActivityEntry>): ActivityEntry => ({
    id: 1,
    at: NOW - 5 * 60_000,
    problem_id: 'p1',
    kind: 'action',
    function: 'printer.resume',
    title: 'Resume the printer',
    status: 'ok',
    detail: null,
    undo_id: null,
    ...fields,
  });

  it('starts with the checks and changes when no conversation is kept', async () => {
    program({ activity_list: () => [], conversations_list: () => [] });
    settings({ section: 'history' });
    await settle();
    expect(screen.queryByRole('heading', { name: 'Conversations' })).toBeNull();
    expect(screen.queryByRole('heading', { name: 'Checks and changes' })).toBeNull();
    expect(screen.getByText('Nothing yet. Checks and fixes show up here.')).toBeTruthy();
    expect(asked('activity_list').map((call) => call.args)).toEqual([{ limit: 100 }]);
  });

  it('reopens a kept conversation through the shell', async () => {
    program({
      activity_list: () => [],
      conversations_list: () => [
        { id: 'c2', title: null, started_at: NOW, updated_at: NOW - 2 * 3_600_000, status: 'diagnosing', problems: 1 },
      ],
    });
    const props = settings({ section: 'history' });
    await settle();
    const open = screen.getByRole('button', { name: /^Conversation/ });
    expect(open.textContent).toBe('Conversation2 h agoUnfinished');
    fireEvent.click(open);
    expect(props.onOpenConversation).toHaveBeenCalledWith('c2');
  });

  it('undoes one change at a time and reads the list again whatever the answer', async () => {
    let answer: () => unknown = () => ({ status: 'error', code: 'script_failed', message: 'The printer did not answer.' });
    const rows = { list: [row({ id: 2, undo_id: 7 }), row({ id: 1, function: 'cleanup.clean', undo_id: 8 })] };
    let release = () => {};
    program({
      activity_list: () => rows.list,
      conversations_list: () => [],
      undo_change: () => new Promise((done) => (release = () => done(answer()))),
    });
    settings({ section: 'history' });
    await settle();
    fireEvent.click(screen.getAllByRole('button', { name: 'Undo' })[0]!);
    await settle();
    expect(screen.getByRole('button', { name: 'Undoing…' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Undo' })).toHaveProperty('disabled', true);
    release();
    await settle();
    expect(screen.getByText('The printer did not answer.')).toBeTruthy();
    expect(asked('activity_list')).toHaveLength(2);

    answer = () => ({ status: 'ok', result: {}, duration_ms: 3 });
    rows.list = [
      row({ id: 3, kind: 'undo', title: 'Undid: Resume the printer' }),
      row({ id: 2, status: 'undone' }),
      row({ id: 1, function: 'cleanup.clean', undo_id: 8 }),
    ];
    fireEvent.click(screen.getAllByRole('button', { name: 'Undo' })[0]!);
    await settle();
    release();
    await settle();
    expect(asked('undo_change').map((call) => call.args)).toEqual([{ undoId: 7 }, { undoId: 7 }]);
    expect(screen.getByText('Undid: resume the printer')).toBeTruthy();
    expect(screen.getByText('Undone')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Undo' })).toHaveLength(1);
    expect(screen.queryByText('The printer did not answer.')).toBeNull();
  });
});

describe('Updates', () => {
  const UPDATE: UpdateInfo = { version: '0.5.0', notes: 'Faster scans.', date: null };
  // A promise the test settles when it likes.
  function later<T>() {
    let settle: { resolve: (value: T) => void; reject: (reason: unknown) => void } = { resolve: () => {}, reject: () => {} };
    const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
    return { promise, ...settle };
  }
  const region = () => screen.getByRole('region', { name: 'Updates' });
  const checkButton = () => within(region()).getByRole('button', { name: /^(Check for updates|Checking…)$/ });

  it('opens on the update the shell found, its notes drawn as text with their line breaks, and installs through the shell', async () => {
    // Notes come from the update endpoint: markup and a link in them stay characters.
    const notes = 'Faster <b>scans</b>.\n<a href="https://evil.example/">Read more</a> **now**\n<img src=x onerror="alert(1)">';
    const props = settings({ section: 'updates', available: { ...UPDATE, notes } });
    await settle();
    expect(within(region()).getByText('Version 0.5.0 is available')).toBeTruthy();
    const shown = region().querySelector('.settings-notes');
    expect(shown?.textContent).toBe(notes);
    expect(shown?.childElementCount).toBe(0);
    expect(region().querySelectorAll('a, b, img, strong')).toHaveLength(0);
    expect(checkButton().className).toContain('btn-ghost');
    fireEvent.click(within(region()).getByRole('button', { name: 'Install and restart' }));
    expect(props.onInstallUpdate).toHaveBeenCalledTimes(1);
  });

  it.each<[string, UpdateInfo | null]>([
    ['no notes', { ...UPDATE, notes: null }],
    ['blank notes', { ...UPDATE, notes: ' \n ' }],
  ])('shows the row without a note for %s', async (_, update) => {
    settings({ section: 'updates', available: update });
    await settle();
    expect(within(region()).getByText('Version 0.5.0 is available')).toBeTruthy();
    expect(region().querySelector('.settings-notes')).toBeNull();
  });

  it.each<[string, () => Promise<unknown>, string, string]>([
    ['none', () => Promise.resolve(null), 'This is the newest version.', 'btn-primary'],
    ['an update', () => Promise.resolve({ version: '0.6.1', notes: null, date: null }), 'Version 0.6.1 is available', 'btn-ghost'],
    ['a failure', () => rejectWith('the update endpoint answered 503 Service Unavailable'), 'the update endpoint answered 503 Service Unavailable', 'btn-primary'],
  ])('after a check that finds %s', async (_, answer, line, variant) => {
    const pending = later<unknown>();
    program({ update_check: () => pending.promise });
    settings({ section: 'updates' });
    await settle();
    expect(checkButton().className).toContain('btn-primary');
    expect(within(region()).queryByRole('button', { name: 'Install and restart' })).toBeNull();
    fireEvent.click(checkButton());
    expect(checkButton().textContent).toBe('Checking…');
    expect(checkButton()).toHaveProperty('disabled', true);
    answer().then(pending.resolve, pending.reject);
    await settle();
    expect(within(region()).getByText(line)).toBeTruthy();
    expect(checkButton().textContent).toBe('Check for updates');
    expect(checkButton()).toHaveProperty('disabled', false);
    expect(checkButton().className).toContain(variant);
    expect(asked('update_check')).toHaveLength(1);
  });

  it('shows "Installing…" with both buttons unavailable while the shell installs, and the install’s failure after', async () => {
    const { rerender } = render(<div />);
    const props: SettingsProps = {
      section: 'updates',
      session: SESSION,
      scan: scanState(),
      update: { state: 'installing' },
      available: UPDATE,
      onInstallUpdate: vi.fn(),
      onBack: vi.fn(),
      onSignedOut: vi.fn(),
      onOpenConversation: vi.fn(),
    };
    rerender(<Settings {...props} />);
    await settle();
    expect(within(region()).getByRole('status').textContent).toBe('Installing…');
    expect(within(region()).queryByRole('button', { name: 'Install and restart' })).toBeNull();
    expect(checkButton()).toHaveProperty('disabled', true);

    rerender(<Settings {...props} update={{ state: 'failed', detail: 'Download request failed with status: 404 Not Found' }} />);
    expect(within(region()).getByText('Download request failed with status: 404 Not Found').className).toBe('settings-error');
    expect(within(region()).getByRole('button', { name: 'Install and restart' })).toBeTruthy();
    expect(checkButton()).toHaveProperty('disabled', false);
  });

  it('folds the details, closed at first, with a line for each status the program gave', async () => {
    program({
      ui_status: () => ({ active: 'built-in', pending: '0.4.5' }),
      catalog_status: () => rejectWith('database error: locked'),
    });
    settings({ section: 'updates' });
    await settle();
    const fold = region().querySelector('details');
    expect(fold?.open).toBe(false);
    expect(fold?.querySelector('summary')?.textContent).toBe('Details');
    expect([...(fold?.querySelectorAll('p') ?? [])].map((line) => line.textContent)).toEqual([
      'Screens: built into this version · package 0.4.5 is downloaded and will be used after the next restart. New screens arrive on their own; the app checks a few times a day.',
    ]);
  });

  it('leaves the fold out when neither status can be read', async () => {
    program({ ui_status: () => rejectWith('no'), catalog_status: () => rejectWith('no') });
    settings({ section: 'updates' });
    await settle();
    expect(region().querySelector('details')).toBeNull();
    expect(within(region()).getByText(/^Mendly looks for a new version/)).toBeTruthy();
  });
});

describe('This PC', () => {
  const SCAN: LastScan = {
    at: NOW - 5 * 60_000,
    result: {
      attention: [{ area: 'disk', severity: 'warn' }],
      disk: { free_gb: 12, total_gb: 256, health: 'ok' },
      memory: { total_gb: 16, pressure: 'normal' },
    },
  };
  const region = () => screen.getByRole('region', { name: 'This PC' });
  const group = (name: string) => within(region()).getByRole('group', { name: `${name}: On or Off` });
  const pressed = (name: string) =>
    within(group(name))
      .getAllByRole('button')
      .filter((chip) => chip.getAttribute('aria-pressed') === 'true')
      .map((chip) => chip.textContent);

  it.each<[string, Partial<ScanState>, { words: string[]; button: string | null; tiles: number }]>([
    ['a scan', { scan: SCAN }, { words: ['Mostly healthy · 1 thing needs attention', 'Checked 5 min ago'], button: 'Check again', tiles: 2 }],
    ['a scan running again', { scan: SCAN, scanning: true }, { words: ['Checked 5 min ago'], button: 'Checking…', tiles: 2 }],
    ['the first scan running', { scanning: true }, { words: ['Checking your PC…'], button: null, tiles: 0 }],
    ['no scan after a failed one', { error: 'The scan could not be run.' }, { words: ['Not checked yet', 'The last check did not finish: The scan could not be run.'], button: 'Check again', tiles: 0 }],
    ['no scan in this version', { unavailable: true, error: 'x' }, { words: ['Checking this PC is not available in this version yet.'], button: null, tiles: 0 }],
  ])('shows %s', async (_, state, want) => {
    const scan = scanState(state);
    settings({ section: 'this-mac', scan });
    await settle();
    for (const words of want.words) {
      expect(within(region()).getByText(words)).toBeTruthy();
    }
    const button = within(region()).queryByRole('button', { name: /^(Check again|Checking…)$/ });
    expect(button?.textContent ?? null).toBe(want.button);
    if (button !== null) {
      expect(button).toHaveProperty('disabled', want.button === 'Checking…');
      fireEvent.click(button);
      expect(scan.rescan).toHaveBeenCalledTimes(want.button === 'Checking…' ? 0 : 1);
    }
    expect(region().querySelectorAll('.readout')).toHaveLength(want.tiles);
    if (state.unavailable === true) {
      expect(within(region()).queryByText(/^The last check/)).toBeNull();
    }
  });

  it('turns the watch Off only when the program answers, and keeps On with the failure’s text', async () => {
    let answer: () => unknown = () => rejectWith('database error: disk I/O error');
    const pending: Array<() => void> = [];
    program({
      watch_status: () => ({ on: true, busy: null, put_off: {} }),
      watch_set: () => new Promise((done) => pending.push(() => done(answer()))),
      open_at_login_get: () => ({ on: false, available: true }),
      language_get: () => ({ choice: 'auto', system: ['en-GB'], language: 'en' }),
    });
    settings({ section: 'this-mac' });
    await settle();
    const title = 'Keep an eye on this PC';
    expect(pressed(title)).toEqual(['On']);
    fireEvent.click(within(group(title)).getByRole('button', { name: 'Off' }));
    await settle();
    expect(pressed(title)).toEqual(['On']);
    pending.shift()?.();
    await settle();
    expect(pressed(title)).toEqual(['On']);
    expect(within(region()).getByText('database error: disk I/O error')).toBeTruthy();

    answer = () => ({ on: false, busy: null, put_off: {} });
    fireEvent.click(within(group(title)).getByRole('button', { name: 'Off' }));
    await settle();
    expect(pressed(title)).toEqual(['On']);
    pending.shift()?.();
    await settle();
    expect(pressed(title)).toEqual(['Off']);
    expect(within(region()).queryByText('database error: disk I/O error')).toBeNull();
    expect(asked('watch_set').map((call) => call.args)).toEqual([{ on: false }, { on: false }]);
  });

  it('disables both startup chips on a copy that is not installed, and names where to install it from', async () => {
    program({ open_at_login_get: () => ({ on: false, available: false }) });
    settings({ section: 'this-mac' });
    await settle();
    const title = 'Open Mendly when this PC starts';
    expect(within(group(title)).getAllByRole('button').map((chip) => (chip as HTMLButtonElement).disabled)).toEqual([true, true]);
    expect(within(region()).getByText('This works once Mendly is installed from https://mendly.example.')).toBeTruthy();
  });

  it('switches opening at login with the program’s answer, and leaves out a switch whose read fails', async () => {
    program({
      watch_status: () => rejectWith('Command watch_status not found'),
      open_at_login_get: () => ({ on: false, available: true }),
      open_at_login_set: (args) => ({ on: args.on, available: true }),
      language_get: () => rejectWith('no'),
    });
    settings({ section: 'this-mac' });
    await settle();
    expect(region().querySelector('[data-switch="watch"]')).toBeNull();
    expect(region().querySelector('[data-switch="language"]')).toBeNull();
    const title = 'Open Mendly when this PC starts';
    expect(within(region()).getByText('It waits by the clock at the bottom of the screen, ready when something goes wrong.')).toBeTruthy();
    fireEvent.click(within(group(title)).getByRole('button', { name: 'On' }));
    await settle();
    expect(pressed(title)).toEqual(['On']);
    expect(asked('open_at_login_set').map((call) => call.args)).toEqual([{ on: true }]);
  });

  it.each<[string[], string]>([
    [['pt-BR', 'en-US'], 'Automatic (Português (Brasil))'],
    [['nl-NL', 'ja-JP'], 'Automatic (English)'],
    [['de_CH'], 'Automatic (Deutsch)'],
  ])('names the automatic language for a computer speaking %j', async (system, automatic) => {
    program({ language_get: () => ({ choice: 'en', system, language: 'en' }) });
    settings({ section: 'this-mac' });
    await settle();
    const menu = within(region()).getByRole<HTMLSelectElement>('combobox', { name: 'Language' });
    expect(menu.value).toBe('en');
    expect([...menu.options].map((option) => [option.value, option.textContent, option.lang])).toEqual([
      ['auto', automatic, ''],
      ['en', 'English', 'en-US'],
      ['de', 'Deutsch', 'de-DE'],
      ['fr', 'Français', 'fr-FR'],
      ['es', 'Español', 'es-ES'],
      ['it', 'Italiano', 'it-IT'],
      ['pt', 'Português (Brasil)', 'pt-BR'],
    ]);
  });

  it('sends a chosen language and shows the answer, or the refusal under the row', async () => {
    program({
      language_get: () => ({ choice: 'auto', system: ['en-GB'], language: 'en' }),
      language_set: (args) =>
        args.choice === 'pt' ? rejectWith('database error: locked') : { choice: args.choice, system: ['en-GB'], language: args.choice },
    });
    settings({ section: 'this-mac' });
    await settle();
    const menu = () => within(region()).getByRole<HTMLSelectElement>('combobox', { name: 'Language' });
    fireEvent.change(menu(), { target: { value: 'pt' } });
    await settle();
    expect(within(region()).getByText('database error: locked')).toBeTruthy();
    expect(menu().value).toBe('auto');
    fireEvent.change(menu(), { target: { value: 'fr' } });
    await settle();
    expect(menu().value).toBe('fr');
    expect(within(region()).queryByText('database error: locked')).toBeNull();
    expect(asked('language_set').map((call) => call.args)).toEqual([{ choice: 'pt' }, { choice: 'fr' }]);
  });
});
