import { shell } from '../test/shell';
import { act, render, renderHook, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rejectWith } from '../test/bridge';
import type { LastScan, ProblemSummary } from '../lib/records';
import { App, isQuickAddress } from './index';
import { useSettingsApp } from './settingsApp';
import { Shell } from './Shell';
import { UPDATE_CHECK_DELAY_MS } from './updates';
import { useShell } from './useShell';

type Table = Record<string, (args: Record<string, unknown>) => unknown>;
const problem: ProblemSummary = { problem_id: 'p_1', status: 'diagnosing', ended: false };
const fresh = (): LastScan => ({ at: Date.now(), result: { attention: [] } });
// A program that is signed in and online, with a fresh scan; `table` answers the rest.
function program(table: Table = {}) {
  shell.respond((cmd, args) => {
    const answer = table[cmd];
    if (answer !== undefined) {
      return answer(args);
    }
    switch (cmd) {
      case 'auth_state':
        return { state: 'signed_in', email: 'ana@example.com', device_id: 'd_1' };
      case 'snapshot':
        return { connection: { state: 'online' } };
      case 'scan_last':
        return fresh();
      case 'language_get':
        return { choice: 'auto', system: ['en-US'], language: 'en' };
      default:
        return null;
    }
  });
}
const asked = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd);
async function settle() {
  await act(async () => {
    for (let i = 0; i < 8; i += 1) {
      await Promise.resolve();
    }
  });
}
// A promise the test settles.
function later<T = unknown>() {
  let settle: { resolve: (value: T) => void; reject: (reason: unknown) => void } = { resolve: () => {}, reject: () => {} };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

beforeEach(() => {
  shell.calls.length = 0;
  program();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the update install', () => {
  it('runs one install for two presses, and an answer means it did not install', async () => {
    const install = later<null>();
    program({ update_install: () => install.promise });
    const { result } = renderHook(() => useShell());
    await settle();
    act(() => {
      result.current.handlers.installUpdate();
      result.current.handlers.installUpdate();
    });
    expect(result.current.update).toEqual({ state: 'installing' });
    expect(asked('update_install')).toHaveLength(1);
    await act(async () => {
      install.resolve(null);
      await Promise.resolve();
    });
    expect(result.current.update).toEqual({ state: 'failed', detail: 'The update did not install. Try again later.' });
  });

  it('shows the program’s words when the install fails, and a new press tries again', async () => {
    program({ update_install: () => rejectWith('An update is already being installed.') });
    const { result } = renderHook(() => useShell());
    await settle();
    act(() => result.current.handlers.installUpdate());
    await settle();
    expect(result.current.update).toEqual({ state: 'failed', detail: 'An update is already being installed.' });
    act(() => result.current.handlers.installUpdate());
    expect(result.current.update).toEqual({ state: 'installing' });
    expect(asked('update_install')).toHaveLength(2);
  });
});

describe('starting a problem', () => {
  it('starts nothing more while a start waits, and starts a quick-bar text once the answer is in', async () => {
    const first = later<string>();
    program({ start_problem: (args) => (args.text === 'printer' ? first.promise : 'p_2') });
    const { result } = renderHook(() => useShell());
    await settle();
    let accepted: Promise<boolean> = Promise.resolve(false);
    act(() => {
      accepted = result.current.handlers.start('printer', 'bar');
    });
    expect(result.current.showProblem).toBe(true);
    // A second Enter, a chip, the rescue: nothing.
    await act(async () => {
      expect(await result.current.handlers.start('printer', 'bar')).toBe(false);
      expect(await result.current.handlers.start('My PC is slow', 'chip')).toBe(false);
      expect(await result.current.handlers.rescue()).toBe(false);
    });
    act(() => shell.emit('quick_problem', 'the sound is gone'));
    expect(asked('start_problem')).toHaveLength(1);
    await act(async () => {
      first.resolve('p_1');
      expect(await accepted).toBe(true);
    });
    await settle();
    expect(asked('start_problem').map((call) => call.args)).toEqual([
      { text: 'printer', source: 'bar', attachments: [] },
      { text: 'the sound is gone', source: 'quick_bar', attachments: [] },
    ]);
  });

  it('returns to Home with the failure in the toast', async () => {
    program({ start_problem: () => rejectWith('Mendly is not connected.'), start_rescue: () => rejectWith('No rescue here.') });
    const { result } = renderHook(() => useShell());
    await settle();
    let accepted = true;
    await act(async () => {
      accepted = await result.current.handlers.start('printer', 'bar', [{ kind: 'error_text', text: 'E42' }]);
    });
    expect(accepted).toBe(false);
    expect(result.current.showProblem).toBe(false);
    expect(result.current.toast).toBe('Mendly is not connected.');
    await act(async () => {
      await result.current.handlers.rescue();
    });
    expect(result.current.toast).toBe('No rescue here.');
    // The waiting attachments went with the start.
    expect(asked('start_problem')[0]?.args.attachments).toEqual([{ kind: 'error_text', text: 'E42' }]);
  });

  it('closes Settings for a text from the quick bar and shows the conversation', async () => {
    const { result } = renderHook(() => useShell());
    await settle();
    act(() => result.current.handlers.openHistory());
    expect(result.current.settings).toBe('history');
    act(() => shell.emit('quick_problem', 'wifi drops'));
    await settle();
    act(() => shell.emit('core', { kind: 'problem', problem }));
    expect(result.current.settings).toBeNull();
    expect(result.current.conversationShown).toBe(true);
  });
});

describe('after a problem', () => {
  it('scans again and, while offline, connects once when the conversation closes', async () => {
    const { result } = renderHook(() => useShell());
    await settle();
    await act(async () => {
      await result.current.handlers.start('printer', 'bar');
    });
    act(() => shell.emit('core', { kind: 'problem', problem }));
    act(() => shell.emit('core', { kind: 'connection', connection: { state: 'offline' } }));
    expect(result.current.conversationShown).toBe(true);
    expect(result.current.problemEndedAt).toBeNull();
    shell.calls.length = 0;
    act(() => result.current.handlers.closeConversation());
    await settle();
    expect(result.current.conversationShown).toBe(false);
    expect(result.current.problemEndedAt).not.toBeNull();
    expect(shell.calls.map((call) => call.cmd).sort()).toEqual(['connect', 'end_problem', 'scan_run']);
    expect(asked('end_problem')[0]?.args).toEqual({ reason: 'user_closed' });
  });

  it('runs no second scan while one runs, and no connect while online', async () => {
    const running = later<LastScan>();
    program({ scan_last: () => null, scan_run: () => running.promise });
    const { result } = renderHook(() => useShell());
    await settle();
    expect(asked('scan_run')).toHaveLength(1);
    await act(async () => {
      await result.current.handlers.start('printer', 'bar');
    });
    act(() => shell.emit('core', { kind: 'problem', problem }));
    act(() => result.current.handlers.closeConversation());
    await settle();
    expect(asked('scan_run')).toHaveLength(1);
    expect(asked('connect')).toHaveLength(0);
  });
});

describe('the handlers', () => {
  it('opens a kept conversation, closing Settings, or says why it could not', async () => {
    program({ conversation_open: (args) => (args.id === 'k_1' ? null : rejectWith('That conversation is no longer kept.')) });
    const { result } = renderHook(() => useShell());
    await settle();
    act(() => result.current.handlers.openHistory());
    act(() => result.current.handlers.openConversation('k_0'));
    await settle();
    expect(result.current).toMatchObject({ settings: 'history', showProblem: false, toast: 'That conversation is no longer kept.' });
    act(() => result.current.handlers.openConversation('k_1'));
    await settle();
    expect(result.current).toMatchObject({ settings: null, showProblem: true });
  });

  it('signs out from Settings, and Try again asks the program to connect now', async () => {
    program({ connect: () => rejectWith('The connection is blocked.') });
    const { result } = renderHook(() => useShell());
    await settle();
    act(() => result.current.handlers.openSettings());
    expect(result.current.settings).toBe('permissions');
    act(() => result.current.handlers.retry());
    await settle();
    expect(result.current.toast).toBe('The connection is blocked.');
    act(() => result.current.handlers.signOut());
    expect(result.current).toMatchObject({ settings: null, auth: { state: 'signed_out' } });
  });

  it('settles the helper card and puts the update card off until the program starts again', async () => {
    const { result } = renderHook(() => useShell());
    await settle();
    expect(result.current).toMatchObject({ helperDone: false, updateLater: false });
    act(() => {
      result.current.handlers.helperReady();
      result.current.handlers.updateLater();
    });
    expect(result.current).toMatchObject({ helperDone: true, updateLater: true });
  });
});

describe('the main window’s routes', () => {
  const shown = () => document.querySelector('[data-screen]:not([hidden])')?.getAttribute('data-screen');

  it('shows an empty frame while it asks who is signed in, then the sign-in layout when that fails', async () => {
    const auth = later();
    program({ auth_state: () => auth.promise });
    render(<Shell />);
    expect(shown()).toBe('waiting');
    await act(async () => {
      auth.reject('no store');
      await Promise.resolve();
    });
    await settle();
    expect(shown()).toBe('sign-in');
    expect(screen.getByRole('heading', { name: 'Welcome to Mendly' })).toBeTruthy();
  });

  it('shows the sign-in layout when the connection says signed out', async () => {
    program({ snapshot: () => ({ connection: { state: 'signed_out' } }) });
    render(<Shell />);
    await settle();
    expect(shown()).toBe('sign-in');
  });

});

describe('the application', () => {
  it('reports its screens once per window and looks for an update once, 15,000 ms after it first drew', async () => {
    vi.useFakeTimers();
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS - 1);
    });
    expect(asked('ui_ready')).toHaveLength(1);
    expect(asked('update_check')).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(asked('update_check')).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(asked('update_check')).toHaveLength(1);
    expect(asked('ui_ready')).toHaveLength(1);
  });

  it('cancels a drop nobody takes and leaves text dragged into a field to the field', () => {
    render(<App />);
    const field = document.createElement('input');
    field.type = 'email';
    document.body.append(field);
    const drop = (target: EventTarget, types: string[]) => {
      const event = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'dataTransfer', { value: { types } });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(drop(document.body, ['Files'])).toBe(true);
    expect(drop(field, ['Files'])).toBe(true);
    expect(drop(field, ['text/plain'])).toBe(false);
    field.remove();
  });

  it.each([
    ['#quick', '', true],
    ['', '?quick', true],
    ['', '?lang=de&quick=1', true],
    ['', '', false],
    ['#quicker', '', false],
    ['', '?lang=de', false],
  ])('the address %j%j is the quick bar: %s', (hash, search, quick) => {
    expect(isQuickAddress({ hash, search })).toBe(quick);
  });
});

describe('useSettingsApp', () => {
  it.each([
    ['  Settings ', 13, { name: 'Settings', macosMajor: 13 }],
    ['   ', 13.5, { name: 'System Settings', macosMajor: null }],
    [42, '13', { name: 'System Settings', macosMajor: null }],
  ])('reads %j and %j', async (name, major, app) => {
    program({ settings_app_name: () => name, macos_major: () => major });
    const { result } = renderHook(() => useSettingsApp());
    expect(result.current).toEqual({ name: 'System Settings', macosMajor: null });
    await settle();
    expect(result.current).toEqual(app);
  });
});
