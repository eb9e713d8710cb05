import { shell } from '../../test/shell';
import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { ConnectionView, TroubleView } from '../../lib/connection';
import type { HealthScan, WatchStatus } from '../../lib/records';
import {
  backOnlineRescan,
  currentScan,
  homeWatchCard,
  latchNotice,
  seriousDisk,
  unreachableRescan,
  watchCardKey,
  type WatchCard,
} from './rules';
import { readWatch, useWatch } from './useWatch';

const NOW = 1_000_000;
const failing3gb: HealthScan = { attention: [{ area: 'disk', severity: 'crit' }], disk: { health: 'fail', free_gb: 3 } };
const full: HealthScan = { attention: [{ area: 'disk', severity: 'crit' }], disk: { free_gb: 2 } };
const battery: HealthScan = { attention: [], battery: { condition: 'service recommended' } };
const watch = (on: boolean, put_off: Record<string, number> = {}): WatchStatus => ({
  on,
  busy: { app_id: 'com.example.render', name: 'Render', minutes: 31 },
  put_off,
});
const busy: WatchCard = { kind: 'busy_app', appId: 'com.example.render', name: 'Render' };

describe('seriousDisk', () => {
  it.each<[HealthScan | null, 'failing' | 'full' | null]>([
    [null, null],
    [{ attention: [] }, null],
    [failing3gb, 'failing'],
    [{ attention: [], disk: { health: 'fail' } }, 'failing'],
    [full, 'full'],
    [{ attention: [{ area: 'disk', severity: 'warn' }] }, null],
    [{ attention: [{ area: 'memory', severity: 'crit' }] }, null],
  ])('%j is %s', (scan, serious) => {
    expect(seriousDisk(scan)).toBe(serious);
  });
});

describe('homeWatchCard', () => {
  it.each<[string, HealthScan | null, WatchStatus | null, WatchCard | null]>([
    ['a failing disk with 3 GB free', failing3gb, null, { kind: 'disk_failing' }],
    ['the same after Not now on it', failing3gb, { on: false, busy: null, put_off: { disk_failing: NOW + 1 } }, { kind: 'disk_full' }],
    ['a failing disk with room', { attention: [], disk: { health: 'fail', free_gb: 80 } }, { on: true, busy: null, put_off: { disk_failing: NOW + 1 } }, null],
    ['a full disk with the watch off', full, watch(false), { kind: 'disk_full' }],
    ['a battery that needs service', battery, null, { kind: 'battery_service' }],
    ['no battery', { attention: [], battery: { present: false, condition: 'service recommended' } }, null, null],
    ['a busy app with the watch on', { attention: [] }, watch(true), busy],
    ['a busy app with the watch off', { attention: [] }, watch(false), null],
    ['a busy app and no scan', null, watch(true), busy],
    ['busy app put off by its key', null, watch(true, { 'busy_app:com.example.render': NOW + 1 }), null],
    ['a put-off that has run out', battery, { on: true, busy: null, put_off: { battery_service: NOW } }, { kind: 'battery_service' }],
    ['the disk put off gives way to the battery', { ...full, battery: battery.battery ?? {} }, { on: true, busy: null, put_off: { disk_full: NOW + 5 } }, { kind: 'battery_service' }],
  ])('%s', (_, scan, status, card) => {
    expect(homeWatchCard(scan, status, NOW)).toEqual(card);
  });

  it('shows a put-off card again once its time has passed', () => {
    const status = { on: true, busy: null, put_off: { disk_full: NOW + 60_000 } };
    expect(homeWatchCard(full, status, NOW)).toBeNull();
    expect(homeWatchCard(full, status, NOW + 60_001)).toEqual({ kind: 'disk_full' });
  });

  it('keys the cards as the program takes them', () => {
    expect([{ kind: 'disk_full' } as const, busy].map(watchCardKey)).toEqual(['disk_full', 'busy_app:com.example.render']);
  });
});

describe('currentScan', () => {
  const last = { at: 500, result: { attention: [] } };
  it.each<[number | null, boolean]>([
    [null, true],
    [400, true],
    [500, true],
    [501, false],
  ])('a scan at 500 with the last problem ended at %s is current: %s', (ended, current) => {
    expect(currentScan(last, ended) !== null).toBe(current);
  });
  it('needs a scan', () => {
    expect(currentScan(null, null)).toBeNull();
  });
});

describe('the connection notice', () => {
  const trouble: TroubleView = {
    kind: 'trouble',
    cause: 'refused',
    reason: 'Mendly is not answering.',
    detail: null,
    retryAt: null,
    retrying: false,
    stopped: true,
  };
  const connecting: ConnectionView = { kind: 'connecting' };

  it('stays open with a try running while Try again leaves a silent program connecting', () => {
    const first = latchNotice(null, trouble, false, NOW);
    expect(first).toMatchObject({ shown: trouble, trying: false });
    const after = latchNotice(first.latched, connecting, false, NOW);
    expect(after.shown).toEqual({ ...trouble, stopped: false });
    expect(after.trying).toBe(true);
    expect(latchNotice(after.latched, connecting, false, NOW + 30_000).shown).toEqual({ ...trouble, stopped: false });
  });

  it.each<[string, ConnectionView, boolean]>([
    ['online', { kind: 'online' }, false],
    ['signed out', { kind: 'signed_out' }, false],
    ['a solo screen while connecting', connecting, true],
    ['a blocked program', { kind: 'blocked', code: 'app_too_old', message: '' }, true],
  ])('closes when %s', (_, view, solo) => {
    const open = latchNotice(null, trouble, false, NOW).latched;
    const next = latchNotice(open, view, solo, NOW);
    expect(next).toMatchObject({ latched: null, shown: null, trying: false });
    expect(latchNotice(next.latched, connecting, false, NOW).shown).toBeNull();
  });

  it('takes a changed trouble and never shows over a solo screen', () => {
    const open = latchNotice(null, trouble, false, NOW).latched;
    const counting = { ...trouble, stopped: false, retrying: true, retryAt: NOW + 4000 };
    expect(latchNotice(open, counting, false, NOW).latched).toEqual(counting);
    expect(latchNotice(open, counting, false, NOW + 4000).trying).toBe(true);
    expect(latchNotice(open, trouble, true, NOW).shown).toBeNull();
  });
});

describe('the rescan rules', () => {
  it('scans once when back online after a scan that found no internet', () => {
    const steps = [
      { online: false, scanSaysOffline: true, scanning: false },
      { online: true, scanSaysOffline: true, scanning: false },
      { online: true, scanSaysOffline: true, scanning: true },
      { online: true, scanSaysOffline: true, scanning: false },
      { online: false, scanSaysOffline: true, scanning: false },
      { online: true, scanSaysOffline: true, scanning: false },
    ];
    let mark = false;
    const scans = steps.map((at) => {
      const step = backOnlineRescan(mark, at);
      mark = step.mark;
      return step.scan;
    });
    expect(scans).toEqual([false, true, false, false, false, true]);
  });

  it('scans once while out of reach, and counts a scan that runs anyway', () => {
    const steps = [
      { online: false, scanning: false, needed: true },
      { online: false, scanning: false, needed: true },
      { online: true, scanning: false, needed: false },
      { online: false, scanning: true, needed: false },
      { online: false, scanning: false, needed: true },
      { online: true, scanning: false, needed: false },
      { online: false, scanning: false, needed: false },
      { online: false, scanning: false, needed: true },
    ];
    let mark = false;
    const scans = steps.map((at) => {
      const step = unreachableRescan(mark, at);
      mark = step.mark;
      return step.scan;
    });
    expect(scans).toEqual([true, false, false, false, false, false, false, true]);
  });
});

describe('useWatch', () => {
  beforeEach(() => {
    shell.calls.length = 0;
  });

  it('lays local put-offs over the program status', () => {
    expect(readWatch(null, {})).toBeNull();
    expect(readWatch(null, { disk_full: 9 })).toEqual({ on: true, busy: null, put_off: { disk_full: 9 } });
    expect(readWatch(watch(false, { disk_full: 1, battery_service: 2 }), { disk_full: 9 })).toEqual(watch(false, { disk_full: 9, battery_service: 2 }));
  });

  it('follows the watch events and puts a card off at once, then as the program answers', async () => {
    let answer: WatchStatus = watch(true);
    shell.respond((cmd, args) => {
      if (cmd === 'watch_put_off') {
        answer = watch(true, { [String(args.card)]: NOW });
      }
      return answer;
    });
    const { result } = renderHook(() => useWatch());
    await act(async () => {
      await Promise.resolve();
    });
    expect(result.current.status).toEqual(watch(true));
    act(() => shell.emit('watch', watch(false)));
    expect(result.current.status?.on).toBe(false);
    act(() => result.current.putOff('disk_full'));
    expect(result.current.status?.put_off.disk_full).toBeGreaterThan(NOW * 1000);
    await act(async () => {
      await Promise.resolve();
    });
    expect(shell.calls.filter((call) => call.cmd === 'watch_put_off').map((call) => call.args)).toEqual([{ card: 'disk_full' }]);
    expect(result.current.status?.on).toBe(true);
    expect(homeWatchCard(full, result.current.status, NOW * 1000)).toEqual(busy);
  });
});
