import { shell } from '../../test/shell';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n';
import type { ActivityEntry, IdentitiesInfo, SessionInfo } from '../../lib/records';
import { rejectWith } from '../../test/bridge';
import { Settings, type SettingsProps } from '.';

const SESSION: SessionInfo = { email: 'ana@example.com', server_version: '1.0' };
const NOW = Date.UTC(2026, 10, 20, 12);

function settings(over: Partial<SettingsProps> = {}) {
  const props: SettingsProps = {
    session: SESSION,
    onBack: vi.fn(),
    onSignedOut: vi.fn(),
    onOpenConversation: vi.fn(),
    now: () => NOW,
    ...over,
  };
  render(<Settings {...props} />);
  return props;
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
