// Home's decisions that need no drawing: which watch card shows, whether the disk is in serious
// trouble, which scan still speaks for the computer, the connection notice that stays open once
// shown, and the two rescans that run at most once per stretch.
import { tryRunning, UPDATE_CODES, type ConnectionView, type TroubleView } from '../../lib/connection';
import type { HealthScan, LastScan, WatchStatus } from '../../lib/records';

export type WatchCard =
  | { kind: 'disk_failing' }
  | { kind: 'disk_full' }
  | { kind: 'battery_service' }
  | { kind: 'busy_app'; appId: string; name: string };

// The key the program takes for putting a card off.
export function watchCardKey(card: WatchCard): string {
  return card.kind === 'busy_app' ? `busy_app:${card.appId}` : card.kind;
}

// The scan marks a disk with under 5 GB free as a critical disk item.
const LOW_FREE_GB = 5;

export function seriousDisk(scan: HealthScan | null): 'failing' | 'full' | null {
  if (scan === null) {
    return null;
  }
  if (scan.disk?.health === 'fail') {
    return 'failing';
  }
  return scan.attention.some((item) => item.area === 'disk' && item.severity === 'crit') ? 'full' : null;
}

// The first card that is due: a put-off hides its card while the time held for its key is later
// than `now`, and the next candidate takes its place.
export function homeWatchCard(scan: HealthScan | null, watch: WatchStatus | null, now: number): WatchCard | null {
  const disk = seriousDisk(scan);
  const candidates: WatchCard[] = [];
  if (disk === 'failing') {
    candidates.push({ kind: 'disk_failing' });
  }
  const free = scan?.disk?.free_gb;
  if (disk === 'full' || (disk === 'failing' && free !== undefined && free < LOW_FREE_GB)) {
    candidates.push({ kind: 'disk_full' });
  }
  const battery = scan?.battery;
  if (battery !== undefined && battery.present !== false && battery.condition === 'service recommended') {
    candidates.push({ kind: 'battery_service' });
  }
  if (watch?.on === true && watch.busy !== null) {
    candidates.push({ kind: 'busy_app', appId: watch.busy.app_id, name: watch.busy.name });
  }
  const putOff = watch?.put_off ?? {};
  return candidates.find((card) => (putOff[watchCardKey(card)] ?? 0) <= now) ?? null;
}

// A scan taken before the last problem ended no longer speaks for the connection: the problem may
// have mended it.
export function currentScan(last: LastScan | null, problemEndedAt: number | null): LastScan | null {
  if (last === null || (problemEndedAt !== null && last.at < problemEndedAt)) {
    return null;
  }
  return last;
}

function sameTrouble(a: TroubleView, b: TroubleView): boolean {
  return (
    a.cause === b.cause &&
    a.stopped === b.stopped &&
    a.retrying === b.retrying &&
    a.retryAt === b.retryAt &&
    a.reason === b.reason &&
    a.detail === b.detail
  );
}

// The connection notice: once shown it stays while the program goes quietly back to connecting,
// so a silent Try again keeps it instead of closing it and bringing it back later.
export interface NoticeLatch {
  latched: TroubleView | null;
  shown: TroubleView | null;
  trying: boolean;
}

export function latchNotice(latched: TroubleView | null, view: ConnectionView, solo: boolean, now: number): NoticeLatch {
  const trouble = view.kind === 'trouble' && !solo ? view : null;
  let next = latched;
  if (trouble !== null) {
    if (next === null || !sameTrouble(next, trouble)) {
      next = trouble;
    }
  } else if (solo || view.kind !== 'connecting') {
    next = null;
  }
  if (trouble !== null) {
    return { latched: next, shown: trouble, trying: tryRunning(trouble, now) };
  }
  const shown = !solo && next !== null ? { ...next, stopped: false } : null;
  return { latched: next, shown, trying: shown !== null };
}

// One rescan rule's step: the mark it keeps for the stretch, and whether a scan starts now.
export interface RescanStep {
  mark: boolean;
  scan: boolean;
}

// Back online after a scan that found no internet: scan again, once per stretch online.
export function backOnlineRescan(mark: boolean, at: { online: boolean; scanSaysOffline: boolean; scanning: boolean }): RescanStep {
  if (!at.online) {
    return { mark: false, scan: false };
  }
  if (at.scanSaysOffline && !at.scanning && !mark) {
    return { mark: true, scan: true };
  }
  return { mark, scan: false };
}

// Out of reach: scan once per stretch offline, when the offline screen shows or a notice blames the
// internet while the last scan said the computer is online. A scan that runs anyway counts.
export function unreachableRescan(mark: boolean, at: { online: boolean; scanning: boolean; needed: boolean }): RescanStep {
  if (at.online) {
    return { mark: false, scan: false };
  }
  if (at.scanning) {
    return { mark: true, scan: false };
  }
  if (at.needed && !mark) {
    return { mark: true, scan: true };
  }
  return { mark, scan: false };
}

// What takes the place of the question, the box and the cards, first that applies.
export type Solo = { kind: 'update' } | { kind: 'blocked'; message: string } | { kind: 'offline' };

// `scan` is the current scan. The offline screen waits for a trouble notice, so an old offline scan
// never shows over the question while the first connect still runs.
export function homeSolo(view: ConnectionView, scan: LastScan | null): Solo | null {
  if (view.kind === 'blocked') {
    return UPDATE_CODES.has(view.code) ? { kind: 'update' } : { kind: 'blocked', message: view.message };
  }
  if (view.kind === 'trouble' && scan?.result.network?.online === false) {
    return { kind: 'offline' };
  }
  return null;
}
