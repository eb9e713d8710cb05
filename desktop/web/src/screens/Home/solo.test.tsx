import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionView, TroubleView } from '../../lib/connection';
import type { LastScan } from '../../lib/records';
import { homeSolo, type Solo } from './rules';
import { useHeld } from './useHeld';

const trouble: TroubleView = { kind: 'trouble', cause: 'unreachable', reason: 'No internet.', detail: null, retryAt: null, retrying: true, stopped: false };
const offlineScan: LastScan = { at: 1, result: { attention: [], network: { online: false } } };
const onlineScan: LastScan = { at: 1, result: { attention: [], network: { online: true } } };

describe('homeSolo', () => {
  it.each<[string, ConnectionView, LastScan | null, Solo | null]>([
    ['a program too old', { kind: 'blocked', code: 'app_too_old', message: 'Update Mendly.' }, null, { kind: 'update' }],
    ['an old protocol', { kind: 'blocked', code: 'unsupported_protocol', message: '' }, offlineScan, { kind: 'update' }],
    ['another block', { kind: 'blocked', code: 'rate_limited', message: 'Too many requests. Wait a minute.' }, null, { kind: 'blocked', message: 'Too many requests. Wait a minute.' }],
    ['no internet and a trouble notice', trouble, offlineScan, { kind: 'offline' }],
    ['an offline scan while the first connect runs', { kind: 'connecting' }, offlineScan, null],
    ['an offline scan while online', { kind: 'online' }, offlineScan, null],
    ['trouble after a scan that found internet', trouble, onlineScan, null],
    ['trouble without a current scan', trouble, null, null],
  ])('%s', (_, view, scan, solo) => {
    expect(homeSolo(view, scan)).toEqual(solo);
  });
});

describe('useHeld, for the foot\'s "Connecting…"', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows only after a second without a break', () => {
    const { result, rerender } = renderHook(({ on }) => useHeld(on, 1000), { initialProps: { on: true } });
    act(() => {
      vi.advanceTimersByTime(999);
    });
    expect(result.current).toBe(false);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(result.current).toBe(true);
    rerender({ on: false });
    expect(result.current).toBe(false);
  });

  it('never shows when the service answers within the first second', () => {
    const { result, rerender } = renderHook(({ on }) => useHeld(on, 1000), { initialProps: { on: true } });
    act(() => {
      vi.advanceTimersByTime(600);
    });
    rerender({ on: false });
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    expect(result.current).toBe(false);
    rerender({ on: true });
    act(() => {
      vi.advanceTimersByTime(999);
    });
    expect(result.current).toBe(false);
  });
});
