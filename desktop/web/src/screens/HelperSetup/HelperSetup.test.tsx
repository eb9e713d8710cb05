import { shell } from '../../test/shell';
import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe as group, expect, it, vi } from 'vitest';
import { setLanguage, wordsOf } from '../../i18n';
import { PRODUCT_SITE } from '../../i18n/types';
import type { HelperStatus } from '../../lib/records';
import { rejectWith } from '../../test/bridge';
import { describe, HELPER_POLL_MS, HelperSetup, permissionNeeded, PermissionCard, useHelper } from '.';

const en = wordsOf('en', 'windows');
const status = (state: HelperStatus['state'], reachable = false, detail?: string): HelperStatus =>
  detail === undefined ? { state, reachable } : { state, reachable, detail };
const asked = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd).length;
async function settle() {
  await act(async () => {
    for (let i = 0; i < 8; i += 1) {
      await Promise.resolve();
    }
  });
}
async function tick(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
function later() {
  let done: { resolve: (value: unknown) => void; reject: (reason: unknown) => void } = { resolve: () => {}, reject: () => {} };
  const promise = new Promise((resolve, reject) => (done = { resolve, reject }));
  return { promise, ...done };
}
// The program's helper: the status it reports, and what each action answers.
function program(current: { status: HelperStatus }, table: Record<string, () => unknown> = {}) {
  shell.respond((cmd) => {
    const answer = table[cmd];
    if (answer !== undefined) {
      return answer();
    }
    return cmd === 'helper_status' ? current.status : null;
  });
}

beforeEach(() => {
  shell.calls.length = 0;
  setLanguage('en');
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

group('the status words', () => {
  it.each<[HelperStatus | null, boolean, string]>([
    [null, false, en.common.checking],
    [status('enabled', true), false, 'Installed and ready.'],
    [status('enabled'), false, 'Installed, but not answering yet. It usually starts within a few seconds.'],
    [status('requires_approval'), true, "Almost there: allow Mendly's helper in System Settings › General › Login Items & Extensions."],
    [status('not_registered'), true, 'Not installed. Asking and most checks work without it; fixes that need admin rights will ask for it.'],
    [status('not_found'), true, 'The helper is missing from this copy of the app. Please reinstall Mendly.'],
    [status('unsupported'), false, 'The helper is not available on this version of Windows.'],
    [status('unsupported', false, 'Needs Windows 10 or later.'), false, 'Needs Windows 10 or later.'],
  ])('%j: asks for permission %s, reads "%s"', (given, needed, line) => {
    expect(permissionNeeded(given)).toBe(needed);
    expect(describe(given, en)).toBe(line);
  });
});

group('useHelper', () => {
  it('asks at once and every 3 s while active, and stops when it is not', async () => {
    const current = { status: status('not_registered') };
    program(current);
    const { result, rerender } = renderHook(({ active }) => useHelper({ active }), { initialProps: { active: true } });
    await settle();
    expect(result.current.status).toEqual(status('not_registered'));
    expect(asked('helper_status')).toBe(1);
    current.status = status('requires_approval');
    await tick(HELPER_POLL_MS);
    expect(asked('helper_status')).toBe(2);
    expect(result.current.status).toEqual(status('requires_approval'));
    rerender({ active: false });
    await tick(HELPER_POLL_MS * 3);
    expect(asked('helper_status')).toBe(2);
  });

  it('asks nothing for a fixed status', async () => {
    const { result } = renderHook(() => useHelper({ status: status('not_found') }));
    await tick(HELPER_POLL_MS * 2);
    expect(asked('helper_status')).toBe(0);
    expect(result.current.status).toEqual(status('not_found'));
  });

  it('calls the latest onReady for each answer that finds the helper ready', async () => {
    const current = { status: status('enabled') };
    program(current);
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = renderHook(({ onReady }) => useHelper({ onReady }), { initialProps: { onReady: first } });
    await settle();
    expect(first).not.toHaveBeenCalled();
    rerender({ onReady: second });
    current.status = status('enabled', true);
    await tick(HELPER_POLL_MS);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('keeps the last status on a failed ask, keeps the error after a good one, and clears it on the next action', async () => {
    const current = { status: status('not_registered') };
    let failing = false;
    program(current, {
      helper_status: () => (failing ? rejectWith('The helper client is not running.') : current.status),
      helper_install: () => status('enabled'),
    });
    const { result } = renderHook(() => useHelper());
    await settle();
    failing = true;
    await tick(HELPER_POLL_MS);
    expect(result.current).toMatchObject({ status: status('not_registered'), error: 'The helper client is not running.' });
    failing = false;
    await tick(HELPER_POLL_MS);
    expect(result.current.error).toBe('The helper client is not running.');
    act(() => result.current.install());
    expect(result.current).toMatchObject({ busy: true, error: null });
    await settle();
    expect(result.current).toMatchObject({ busy: false, error: null, status: status('enabled') });
  });

  it('keeps the status when Open System Settings answers, and shows a failed action', async () => {
    const current = { status: status('requires_approval') };
    program(current, { helper_uninstall: () => rejectWith('Windows refused to remove the service.') });
    const { result } = renderHook(() => useHelper());
    await settle();
    act(() => result.current.openSettings());
    await settle();
    expect(result.current).toMatchObject({ busy: false, error: null, status: status('requires_approval') });
    act(() => result.current.uninstall());
    await settle();
    expect(result.current).toMatchObject({ busy: false, error: 'Windows refused to remove the service.', status: status('requires_approval') });
  });
});

// Home's use of the card: active until settled or put off.
function HomeCard({ onLater = () => {} }: { onLater?: () => void }) {
  const [done, setDone] = useState(false);
  const helper = useHelper({ active: !done, onReady: () => setDone(true) });
  return done ? null : <PermissionCard helper={helper} onLater={onLater} />;
}

group('PermissionCard', () => {
  it.each<[HelperStatus['state'], string | null, string[]]>([
    ['not_registered', 'Allow Mendly to fix settings', ['Allow', 'Not now']],
    ['requires_approval', 'Almost done', ['Open System Settings', 'Not now']],
    ['not_found', 'Part of Mendly is missing', ['Not now']],
    ['enabled', null, []],
    ['unsupported', null, []],
  ])('%s shows %s', async (state, title, buttons) => {
    program({ status: status(state) });
    render(<HomeCard />);
    await settle();
    expect(screen.queryByRole('region')?.querySelector('.noticeCard-title')?.textContent ?? null).toBe(title);
    expect(screen.queryAllByRole('button').map((button) => button.textContent)).toEqual(buttons);
  });

  it('names the product web site when part of Mendly is missing', async () => {
    program({ status: status('not_found') });
    render(<HomeCard />);
    await settle();
    expect(screen.getByText(`Please download Mendly again from ${PRODUCT_SITE}.`)).toBeTruthy();
    expect(PRODUCT_SITE).toBe('https://mendly.example');
  });

  it('installs once for two quick presses, and settles the card and its polling once the helper answers', async () => {
    const current = { status: status('not_registered') };
    const install = later();
    program(current, { helper_install: () => install.promise });
    render(<HomeCard />);
    await settle();
    const allow = screen.getByRole('button', { name: 'Allow' });
    fireEvent.click(allow);
    fireEvent.click(allow);
    await settle();
    expect(asked('helper_install')).toBe(1);
    expect(screen.getByRole('button', { name: 'Setting up…' })).toHaveProperty('disabled', true);
    current.status = status('enabled', true);
    install.resolve(status('enabled'));
    await settle();
    expect(screen.queryByRole('region')).toBeNull();
    await tick(HELPER_POLL_MS);
    const polls = asked('helper_status');
    await tick(HELPER_POLL_MS * 3);
    expect(asked('helper_status')).toBe(polls);
    expect(screen.queryByRole('region')).toBeNull();
  });

  it('shows a declined install as the note with the words as its tooltip, and Not now puts the card off', async () => {
    program({ status: status('not_registered') }, { helper_install: () => rejectWith('The elevation was declined.') });
    const onLater = vi.fn();
    render(<HomeCard onLater={onLater} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await settle();
    const note = screen.getByText("That didn't work. Try again, or choose Not now.");
    expect(note.getAttribute('title')).toBe('The elevation was declined.');
    expect(screen.getByRole('button', { name: 'Allow' })).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(onLater).toHaveBeenCalledTimes(1);
  });
});

group('HelperSetup', () => {
  it.each<[HelperStatus | null, string[]]>([
    [null, ['Install helper']],
    [status('not_registered'), ['Install helper']],
    [status('enabled'), ['Install helper', 'Remove helper']],
    [status('enabled', true), ['Remove helper']],
    [status('requires_approval'), ['Open System Settings', 'Remove helper']],
    [status('not_found'), ['Install helper', 'Remove helper']],
    [status('unsupported'), []],
  ])('%j offers %j', async (given, buttons) => {
    if (given === null) {
      shell.respond(() => new Promise(() => {}));
    } else {
      program({ status: given });
    }
    render(<HelperSetup />);
    await settle();
    expect(screen.getByRole('status').textContent).toBe(describe(given, en));
    expect(screen.queryAllByRole('button').map((button) => button.textContent)).toEqual(buttons);
    if (given === null) {
      expect(screen.getByRole('button', { name: 'Install helper' })).toHaveProperty('disabled', true);
    }
  });

  it('goes on asking every 3 s and shows a failure in the program words', async () => {
    program({ status: status('enabled', true) }, { helper_uninstall: () => rejectWith('The service is in use.') });
    const onReady = vi.fn();
    render(<HelperSetup onReady={onReady} />);
    await settle();
    await tick(HELPER_POLL_MS * 2);
    expect(asked('helper_status')).toBe(3);
    expect(onReady).toHaveBeenCalledTimes(3);
    fireEvent.click(screen.getByRole('button', { name: 'Remove helper' }));
    await settle();
    expect(screen.getByText('The service is in use.')).toBeTruthy();
  });
});
