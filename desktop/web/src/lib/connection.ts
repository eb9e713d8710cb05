// What the screens say about the connection to Mendly's service: nothing while online, a quiet
// "Connecting…" at first, and a notice in plain words, with the next try, when the program
// cannot reach the service. The program's connection state is read defensively: an older program
// may send no trouble at all, or one of another shape.
import { useCallback, useEffect, useState } from 'react';
import { pick, t, useWords } from '../i18n';
import type { ConnectionState, TroubleKind } from './records';

// Not online for this long with no word from the program counts as trouble.
export const SLOW_CONNECT_MS = 12_000;
// A drop's first failure stays quiet this long: the program's first new try usually mends it.
export const QUIET_DROP_MS = 4_000;
// Blocks that an update mends.
export const UPDATE_CODES: ReadonlySet<string> = new Set(['app_too_old', 'unsupported_protocol']);
const TICK_MS = 1_000;

export type TroubleCause = TroubleKind | 'slow' | 'unknown';
// Causes that point at the user's own internet.
const INTERNET_CAUSES: ReadonlySet<TroubleCause> = new Set(['unreachable', 'timeout', 'slow']);

export interface TroubleView {
  kind: 'trouble';
  cause: TroubleCause;
  // One sentence for the user.
  reason: string;
  // The technical error text, for a tooltip.
  detail: string | null;
  // The next try, in ms since the epoch, or null when none is scheduled.
  retryAt: number | null;
  // A try of the program's may be under way now or soon.
  retrying: boolean;
  // The program stopped trying by itself: only Try again starts it.
  stopped: boolean;
}

export type ConnectionView =
  | { kind: 'online' }
  | { kind: 'signed_out' }
  | { kind: 'connecting' }
  | { kind: 'blocked'; code: string; message: string }
  | TroubleView;

// The trouble's members that can be used, each only in the form it must have.
interface Usable {
  kind?: string;
  reason?: string;
  detail?: string;
  attempts?: number;
  nextTryInMs?: number;
  nextTryAtMs?: number;
}

function text(value: unknown): string | undefined {
  if (typeof value !== 'string') {
    return undefined;
  }
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

function finite(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function isTrying(connection: ConnectionState): boolean {
  return connection.state === 'connecting' || connection.state === 'offline';
}

// The trouble of a connecting or offline state, when it is an object at all.
function usableTrouble(connection: ConnectionState): Usable | null {
  if (!isTrying(connection)) {
    return null;
  }
  const trouble: unknown = (connection as { trouble?: unknown }).trouble;
  if (typeof trouble !== 'object' || trouble === null || Array.isArray(trouble)) {
    return null;
  }
  const read = trouble as Record<string, unknown>;
  const usable: Usable = {};
  const kind = text(read.kind);
  const reason = text(read.reason);
  const detail = text(read.detail);
  const attempts = finite(read.attempts);
  const nextTryInMs = finite(read.next_try_in_ms);
  const nextTryAtMs = finite(read.next_try_at_ms);
  if (kind !== undefined) usable.kind = kind;
  if (reason !== undefined) usable.reason = reason;
  if (detail !== undefined) usable.detail = detail;
  if (attempts !== undefined) usable.attempts = attempts;
  if (nextTryInMs !== undefined) usable.nextTryInMs = nextTryInMs;
  if (nextTryAtMs !== undefined) usable.nextTryAtMs = nextTryAtMs;
  return usable;
}

function isFirstDrop(connection: ConnectionState, trouble: Usable): boolean {
  return connection.state === 'connecting' && trouble.kind === 'dropped' && trouble.attempts === 1;
}

// Connecting or offline with nothing to tell yet: no usable trouble, or a drop's first failure.
export function isQuiet(connection: ConnectionState): boolean {
  if (!isTrying(connection)) {
    return false;
  }
  const trouble = usableTrouble(connection);
  return trouble === null || isFirstDrop(connection, trouble);
}

export interface ConnectionTimes {
  // The time the view is computed for.
  now: number;
  // When the current connection state arrived.
  reportedAt: number;
  // When the quiet not-online state began, or null.
  quietSince: number | null;
}

export function describeConnection(connection: ConnectionState, times: ConnectionTimes): ConnectionView {
  switch (connection.state) {
    case 'online':
      return { kind: 'online' };
    case 'signed_out':
      return { kind: 'signed_out' };
    case 'blocked':
      return { kind: 'blocked', code: connection.code, message: connection.message };
    default:
      break;
  }
  const retrying = connection.state === 'connecting';
  const quietFor = times.quietSince === null ? 0 : times.now - times.quietSince;
  const trouble = usableTrouble(connection);
  const w = t().connection;
  if (trouble !== null && !(isFirstDrop(connection, trouble) && quietFor < QUIET_DROP_MS)) {
    // Only the table's own keys: a kind such as "constructor" is not one of them.
    const known = trouble.kind === undefined ? undefined : pick(w.reasons, trouble.kind);
    let retryAt: number | null = null;
    if (trouble.nextTryAtMs !== undefined) {
      retryAt = trouble.nextTryAtMs;
    } else if (trouble.nextTryInMs !== undefined) {
      retryAt = times.reportedAt + trouble.nextTryInMs;
    }
    return {
      kind: 'trouble',
      cause: known === undefined ? 'unknown' : (trouble.kind as TroubleKind),
      reason: known ?? trouble.reason ?? w.generic,
      detail: trouble.detail ?? null,
      retryAt,
      retrying,
      stopped: !retrying,
    };
  }
  if (trouble === null && quietFor >= SLOW_CONNECT_MS) {
    return {
      kind: 'trouble',
      cause: 'slow',
      reason: retrying ? w.slow : w.notConnected,
      detail: null,
      retryAt: null,
      retrying: false,
      stopped: connection.state === 'offline',
    };
  }
  return { kind: 'connecting' };
}

// The countdown under a notice: an empty text unless the view is trouble.
export function retryLine(view: ConnectionView, now: number): string {
  if (view.kind !== 'trouble') {
    return '';
  }
  const w = t().connection;
  if (view.retryAt !== null) {
    const seconds = Math.ceil((view.retryAt - now) / 1000);
    return seconds <= 0 ? w.tryingNow : w.tryingIn(seconds);
  }
  return view.retrying ? w.tryingNow : '';
}

// A try of the program's runs now: the moment the countdown says "Trying again now…".
export function tryRunning(view: ConnectionView, now: number): boolean {
  return view.kind === 'trouble' && view.retrying && (view.retryAt === null || view.retryAt <= now);
}

export function pointsAtInternet(view: ConnectionView): boolean {
  return view.kind === 'trouble' && INTERNET_CAUSES.has(view.cause);
}

// The one line under Home's "Can't connect to Mendly right now", without a countdown.
export function homeTroubleLine(view: TroubleView): string {
  const w = t().connection;
  const internet = pointsAtInternet(view);
  if (view.stopped) {
    return internet ? w.homeInternetStopped : w.homeStopped;
  }
  return internet ? w.homeInternetTrying : w.homeTrying;
}

export interface ConnectionStatus {
  view: ConnectionView;
  // The countdown line, or an empty text.
  retryText: string;
  // A try runs now.
  trying: boolean;
  // To be called after asking the program to connect.
  retried: () => void;
}

interface Times {
  connection: ConnectionState;
  clock: number;
  reportedAt: number;
  quietSince: number | null;
}

function arrived(previous: Times | null, connection: ConnectionState, now: number): Times {
  let quietSince: number | null = null;
  if (isQuiet(connection)) {
    quietSince = previous?.quietSince ?? now;
  }
  return { connection, clock: now, reportedAt: now, quietSince };
}

function needsClock(view: ConnectionView): boolean {
  return view.kind === 'connecting' || (view.kind === 'trouble' && view.retryAt !== null);
}

// The connection as the screens show it, kept up to date: every new connection state counts (an
// equal one too), and a clock ticks once a second only while the view changes with time.
export function useConnectionStatus(connection: ConnectionState, now: () => number = Date.now): ConnectionStatus {
  // The view is worded in the language in use.
  useWords();
  const [times, setTimes] = useState<Times>(() => arrived(null, connection, now()));
  let current = times;
  if (times.connection !== connection) {
    current = arrived(times, connection, now());
    setTimes(current);
  }
  const view = describeConnection(current.connection, {
    now: current.clock,
    reportedAt: current.reportedAt,
    quietSince: current.quietSince,
  });
  const ticking = needsClock(view);
  useEffect(() => {
    if (!ticking) {
      return undefined;
    }
    const timer = setInterval(() => setTimes((last) => ({ ...last, clock: now() })), TICK_MS);
    return () => clearInterval(timer);
  }, [ticking, now]);
  const retried = useCallback(() => {
    const at = now();
    setTimes((last) => ({ ...last, clock: at, quietSince: last.quietSince === null ? null : at }));
  }, [now]);
  return {
    view,
    retryText: retryLine(view, current.clock),
    trying: tryRunning(view, current.clock),
    retried,
  };
}
