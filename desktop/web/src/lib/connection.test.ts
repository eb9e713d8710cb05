import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n';
import {
  describeConnection,
  homeTroubleLine,
  isQuiet,
  pointsAtInternet,
  retryLine,
  tryRunning,
  useConnectionStatus,
  type ConnectionView,
  type TroubleView,
} from './connection';
import type { ConnectionState } from './records';

const T = 1_700_000_000_000;
// A state as an older or odder program might send it.
const state = (value: object) => value as ConnectionState;
const connecting = (trouble?: unknown) => state(trouble === undefined ? { state: 'connecting' } : { state: 'connecting', trouble });
const offline = (trouble?: unknown) => state(trouble === undefined ? { state: 'offline' } : { state: 'offline', trouble });
const trouble = (kind: unknown, extra: object = {}) => ({ kind, reason: 'io error', attempts: 2, ...extra });
const at = (now: number, quietSince: number | null = T, reportedAt = T) => ({ now, reportedAt, quietSince });

afterEach(() => {
  setLanguage('en');
});

describe('describeConnection', () => {
  it.each([
    ['online', state({ state: 'online' }), { kind: 'online' }],
    ['signed out', state({ state: 'signed_out' }), { kind: 'signed_out' }],
    [
      'blocked keeps its code and message',
      state({ state: 'blocked', code: 'rate_limited', message: 'Too many tries.' }),
      { kind: 'blocked', code: 'rate_limited', message: 'Too many tries.' },
    ],
  ])('%s maps to its own view', (_, connection, view) => {
    expect(describeConnection(connection, at(T))).toEqual(view);
  });

  const rows: [string, ConnectionState, ReturnType<typeof at>, Partial<TroubleView> | 'connecting'][] = [
    ['a first drop stays quiet under 4,000 ms', connecting(trouble('dropped', { attempts: 1 })), at(T + 3_999), 'connecting'],
    [
      'a first drop shows at 4,000 ms',
      connecting(trouble('dropped', { attempts: 1 })),
      at(T + 4_000),
      { cause: 'dropped', reason: 'The connection to the server dropped.', retrying: true, stopped: false },
    ],
    [
      'a second failed try after a drop shows at once',
      connecting(trouble('dropped', { attempts: 2 })),
      at(T),
      { cause: 'dropped', reason: 'The connection to the server dropped.' },
    ],
    ['connecting without trouble stays quiet under 12,000 ms', connecting(), at(T + 11_999), 'connecting'],
    [
      'connecting without trouble is slow at 12,000 ms',
      connecting(),
      at(T + 12_000),
      {
        cause: 'slow',
        reason: 'Still connecting. This is taking longer than usual; check your internet.',
        detail: null,
        retryAt: null,
        retrying: false,
        stopped: false,
      },
    ],
    [
      'offline without trouble stopped trying at 12,000 ms',
      offline(),
      at(T + 12_000),
      { cause: 'slow', reason: 'Not connected. Check your internet, then try again.', stopped: true, retrying: false },
    ],
    ['without a quiet start nothing has been quiet', connecting(), at(T + 60_000, null), 'connecting'],
    [
      'offline with trouble has stopped',
      offline(trouble('unreachable', { detail: '  dns error: no such host  ' })),
      at(T),
      {
        cause: 'unreachable',
        reason: 'The server could not be reached. Check your internet connection.',
        detail: 'dns error: no such host',
        retrying: false,
        stopped: true,
      },
    ],
    ['a kind with spaces around it counts', connecting(trouble('  timeout ')), at(T), { cause: 'timeout', reason: 'The server did not answer in time.' }],
    [
      'an unknown kind takes the program’s own sentence',
      connecting(trouble('proxy', { reason: '  The proxy asked for a password.  ' })),
      at(T),
      { cause: 'unknown', reason: 'The proxy asked for a password.' },
    ],
    [
      'a kind named like a prototype member is not a known kind',
      connecting(trouble('constructor', { reason: 'weird' })),
      at(T),
      { cause: 'unknown', reason: 'weird' },
    ],
    [
      'no kind and no sentence give the generic words',
      connecting({ attempts: 3, reason: '   ' }),
      at(T),
      { cause: 'unknown', reason: "Can't reach Mendly's server. Check your internet.", detail: null },
    ],
    ['a blank detail counts as none', connecting(trouble('tls', { detail: ' ' })), at(T), { cause: 'tls', detail: null }],
    ['a trouble that is not an object is no trouble', connecting('dropped'), at(T + 1_000), 'connecting'],
    ['an array is no trouble either', connecting(['dropped']), at(T + 12_000), { cause: 'slow' }],
    ['null is no trouble', connecting(null), at(T + 12_000), { cause: 'slow' }],
    [
      'a next try at a given time',
      connecting(trouble('refused', { next_try_at_ms: T + 30_000, next_try_in_ms: 5_000 })),
      at(T, T, T - 1_000),
      { retryAt: T + 30_000 },
    ],
    [
      'a next try after a delay counts from when the state arrived',
      connecting(trouble('refused', { next_try_in_ms: 12_000 })),
      at(T + 5_000, T, T),
      { retryAt: T + 12_000 },
    ],
    [
      'numbers that are not finite are left out',
      connecting(trouble('refused', { next_try_in_ms: 'soon', next_try_at_ms: null, attempts: '1' })),
      at(T),
      { retryAt: null },
    ],
    [
      'a drop whose attempts are not a number is no first drop',
      connecting(trouble('dropped', { attempts: 'one' })),
      at(T),
      { cause: 'dropped' },
    ],
  ];
  it.each(rows)('%s', (_, connection, times, expected) => {
    const view = describeConnection(connection, times);
    if (expected === 'connecting') {
      expect(view).toEqual({ kind: 'connecting' });
    } else {
      expect(view).toMatchObject({ kind: 'trouble', ...expected });
    }
  });

  it('words the reasons in the language in use', () => {
    setLanguage('de');
    expect(describeConnection(connecting(trouble('refused')), at(T))).toMatchObject({
      reason: 'Der Server hat die Verbindung abgelehnt.',
    });
  });

  it.each([
    ['connecting without trouble', connecting(), true],
    ['offline without trouble', offline(), true],
    ['a first drop', connecting(trouble('dropped', { attempts: 1 })), true],
    ['a first drop while offline is no first drop', offline(trouble('dropped', { attempts: 1 })), false],
    ['a trouble', connecting(trouble('timeout')), false],
    ['online', state({ state: 'online' }), false],
  ])('isQuiet: %s', (_, connection, quiet) => {
    expect(isQuiet(connection)).toBe(quiet);
  });
});

describe('the retry line and the running try', () => {
  const view = (extra: Partial<TroubleView>): ConnectionView => ({
    kind: 'trouble',
    cause: 'refused',
    reason: 'The server refused the connection.',
    detail: null,
    retryAt: null,
    retrying: true,
    stopped: false,
    ...extra,
  });
  it.each([
    ['12 s before the next try', view({ retryAt: T + 12_000 }), T, 'Trying again in 12 s', false],
    ['999 ms before the next try', view({ retryAt: T + 12_000 }), T + 11_001, 'Trying again in 1 s', false],
    ['at the next try', view({ retryAt: T + 12_000 }), T + 12_000, 'Trying again now…', true],
    ['past the next try', view({ retryAt: T + 12_000 }), T + 20_000, 'Trying again now…', true],
    ['retrying with no time given', view({}), T, 'Trying again now…', true],
    ['stopped with no time given', view({ retrying: false, stopped: true }), T, '', false],
    ['a countdown while not retrying runs no try', view({ retrying: false, retryAt: T }), T, 'Trying again now…', false],
    ['a view that is not trouble', { kind: 'connecting' } as const, T, '', false],
  ])('%s', (_, v, now, line, running) => {
    expect(retryLine(v, now)).toBe(line);
    expect(tryRunning(v, now)).toBe(running);
  });

  it('counts the seconds in the language in use', () => {
    setLanguage('fr');
    expect(retryLine(view({ retryAt: T + 12_000 }), T)).toBe('Nouvel essai dans 12\u00a0s');
  });
});

describe('Home’s line about the trouble', () => {
  const view = (cause: TroubleView['cause'], stopped: boolean): TroubleView => ({
    kind: 'trouble',
    cause,
    reason: '',
    detail: null,
    retryAt: null,
    retrying: !stopped,
    stopped,
  });
  it.each([
    ['unreachable', false, 'Check that your PC is connected to the internet. Mendly keeps trying.'],
    ['timeout', false, 'Check that your PC is connected to the internet. Mendly keeps trying.'],
    ['slow', false, 'Check that your PC is connected to the internet. Mendly keeps trying.'],
    ['refused', false, 'Mendly keeps trying by itself.'],
    ['unknown', false, 'Mendly keeps trying by itself.'],
    ['unreachable', true, 'Check that your PC is connected to the internet, then press Try again.'],
    ['slow', true, 'Check that your PC is connected to the internet, then press Try again.'],
    ['token', true, 'Press Try again. If this keeps happening, quit Mendly and open it again.'],
  ] as const)('%s, stopped %s', (cause, stopped, line) => {
    expect(homeTroubleLine(view(cause, stopped))).toBe(line);
    expect(pointsAtInternet(view(cause, stopped))).toBe(['unreachable', 'timeout', 'slow'].includes(cause));
  });
});

describe('useConnectionStatus', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: T });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const render = (connection: ConnectionState) =>
    renderHook(({ c }) => useConnectionStatus(c), { initialProps: { c: connection } });

  it('shows the slow notice 12,000 ms into a quiet start, ticking only while it must', () => {
    const { result } = render(connecting());
    expect(result.current.view).toEqual({ kind: 'connecting' });
    act(() => {
      vi.advanceTimersByTime(11_000);
    });
    expect(result.current.view).toEqual({ kind: 'connecting' });
    act(() => {
      vi.advanceTimersByTime(1_000);
    });
    expect(result.current.view).toMatchObject({ kind: 'trouble', cause: 'slow' });
    // The slow view has no next try: nothing ticks any more.
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps the quiet start through new quiet states, even equal ones', () => {
    const { result, rerender } = render(connecting());
    act(() => {
      vi.advanceTimersByTime(8_000);
    });
    rerender({ c: connecting() });
    act(() => {
      vi.advanceTimersByTime(4_000);
    });
    expect(result.current.view).toMatchObject({ kind: 'trouble', cause: 'slow' });
  });

  it('starts the quiet period again after an online stretch', () => {
    const { result, rerender } = render(connecting());
    act(() => {
      vi.advanceTimersByTime(10_000);
    });
    rerender({ c: state({ state: 'online' }) });
    expect(result.current.view).toEqual({ kind: 'online' });
    rerender({ c: connecting(trouble('dropped', { attempts: 1 })) });
    act(() => {
      vi.advanceTimersByTime(3_000);
    });
    expect(result.current.view).toEqual({ kind: 'connecting' });
    act(() => {
      vi.advanceTimersByTime(1_000);
    });
    expect(result.current.view).toMatchObject({ kind: 'trouble', cause: 'dropped' });
  });

  it('counts down to the next try from when the state arrived', () => {
    const { result, rerender } = render(connecting());
    act(() => {
      vi.advanceTimersByTime(2_500);
    });
    rerender({ c: connecting(trouble('refused', { next_try_in_ms: 12_000 })) });
    expect(result.current.retryText).toBe('Trying again in 12 s');
    expect(result.current.trying).toBe(false);
    act(() => {
      vi.advanceTimersByTime(11_000);
    });
    expect(result.current.retryText).toBe('Trying again in 1 s');
    act(() => {
      vi.advanceTimersByTime(1_000);
    });
    expect(result.current.retryText).toBe('Trying again now…');
    expect(result.current.trying).toBe(true);
  });

  it('gives a silent program a new 12,000 ms after Try again', () => {
    const { result } = render(offline());
    act(() => {
      vi.advanceTimersByTime(12_000);
    });
    expect(result.current.view).toMatchObject({ kind: 'trouble', cause: 'slow', stopped: true });
    act(() => result.current.retried());
    expect(result.current.view).toEqual({ kind: 'connecting' });
    act(() => {
      vi.advanceTimersByTime(11_000);
    });
    expect(result.current.view).toEqual({ kind: 'connecting' });
    act(() => {
      vi.advanceTimersByTime(1_000);
    });
    expect(result.current.view).toMatchObject({ kind: 'trouble', cause: 'slow' });
  });

  it('does not tick while online or stopped without a next try', () => {
    const { rerender } = render(state({ state: 'online' }));
    expect(vi.getTimerCount()).toBe(0);
    rerender({ c: offline(trouble('token')) });
    expect(vi.getTimerCount()).toBe(0);
  });
});
