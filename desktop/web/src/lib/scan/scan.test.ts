import { shell } from '../../test/shell';
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage, type Language } from '../../i18n';
import { rejectWith } from '../../test/bridge';
import type { HealthScan, LastScan } from '../records';
import { elapsed, healthLine, readouts, relativeTime, sizeText, useScan, wifiStrength } from './index';

const NOW = 1_700_000_000_000;
const MIN = 60_000;

afterEach(() => {
  setLanguage('en');
  shell.calls.length = 0;
  shell.respond(() => null);
});

describe('times', () => {
  it.each([
    ['59 s', 59_000, 'just now'],
    ['89 s round to 1 minute', 89_000, '1 min ago'],
    ['59.5 minutes round to 60 minutes, so an hour', 59.5 * MIN, '1 h ago'],
    ['23 h 29 min', (23 * 60 + 29) * MIN, '23 h ago'],
    ['23 h 30 min round to a day', (23 * 60 + 30) * MIN, 'yesterday'],
    ['36 hours round to 2 days', 36 * 60 * MIN, '2 days ago'],
    ['a time in the future counts as now', -5 * MIN, 'just now'],
  ])('%s', (_, span, words) => {
    expect(relativeTime(NOW - span, NOW)).toBe(words);
  });

  it('rounds at each step', () => {
    expect(elapsed(0, 89_000)).toEqual({ unit: 'minutes', n: 1 });
    expect(elapsed(0, 36 * 3_600_000)).toEqual({ unit: 'days', n: 2 });
  });
});

describe('healthLine', () => {
  const at = (attention: HealthScan['attention']): LastScan => ({ at: NOW - 5 * MIN, result: { attention } });
  it.each([
    ['no scan', null, { tone: 'none', text: 'Not checked yet', when: null }],
    ['no findings', at([]), { tone: 'ok', text: 'Healthy', when: 'Checked 5 min ago' }],
    [
      'one warning',
      at([{ area: 'printer', severity: 'warn' }]),
      { tone: 'warn', text: 'Mostly healthy · 1 thing needs attention', when: 'Checked 5 min ago' },
    ],
    [
      'a critical finding among others',
      at([
        { area: 'printer', severity: 'warn' },
        { area: 'disk', severity: 'crit' },
      ]),
      { tone: 'crit', text: '2 things need attention', when: 'Checked 5 min ago' },
    ],
  ])('%s', (_, scan, line) => {
    expect(healthLine(scan, NOW)).toEqual(line);
  });
});

describe('sizes and signal', () => {
  it.each([
    ['en', 9.94, '9.9 GB'],
    ['en', 9.96, '10 GB'],
    ['en', 182.4, '182 GB'],
    ['en', 999.4, '999 GB'],
    ['en', 999.5, '1 TB'],
    ['en', 1_800, '1.8 TB'],
    ['en', 0.04, '0 GB'],
    ['de', 3.24, '3,2 GB'],
    ['fr', 1_800, '1,8 To'],
  ] as const)('%s: %d GB is %s', (language: Language, gb, text) => {
    setLanguage(language);
    expect(sizeText(gb)).toBe(text);
  });

  it.each([
    [-40, 'Strong'],
    [-60, 'Strong'],
    [-61, 'Good'],
    [-75, 'Good'],
    [-76, 'Weak'],
  ])('%d dBm is %s', (dbm, word) => {
    expect(wifiStrength(dbm)).toBe(word);
  });
});

describe('readouts', () => {
  const full: HealthScan = {
    attention: [{ area: 'printer', severity: 'warn' }],
    battery: { present: true, percent: 82, cycles: 1_012, max_capacity_percent: 91, condition: 'normal' },
    disk: { free_gb: 182.4, total_gb: 494, health: 'ok' },
    network: { online: true, connection: 'wifi', wifi_signal_dbm: -58 },
    memory: { total_gb: 16, pressure: 'normal', swap_used_gb: 0 },
    printer: { count: 1, stuck_jobs: 2, paused: 0 },
  };

  it('drops the last healthy tile, not a stuck printer, and keeps the order', () => {
    expect(readouts(full)).toEqual([
      {
        id: 'battery',
        icon: 'battery',
        label: 'Battery',
        value: '82%',
        note: '1,012 cycles',
        detail: '82% charged · 1,012 cycles · Holds 91% of its original charge · Condition: healthy',
        tone: 'ok',
      },
      {
        id: 'disk',
        icon: 'disk',
        label: 'Disk',
        value: '182 GB free',
        note: 'of 494 GB',
        detail: '182.4 GB free of 494 GB · Disk health: fine',
        tone: 'ok',
      },
      {
        id: 'network',
        icon: 'wifi',
        label: 'Wi-Fi',
        value: 'Strong',
        note: 'Connected',
        detail: 'Signal −58 dBm',
        tone: 'ok',
      },
      {
        id: 'printer',
        icon: 'printer',
        label: 'Printer',
        value: '2 jobs stuck',
        note: '1 printer',
        detail: '1 printer · 2 jobs waiting',
        tone: 'warn',
      },
    ]);
  });

  it('drops the last tile when none is healthy', () => {
    const attention = (['battery', 'disk', 'network', 'memory', 'printer'] as const).map((area) => ({
      area,
      severity: 'warn' as const,
    }));
    expect(readouts({ ...full, attention }).map((tile) => tile.id)).toEqual(['battery', 'disk', 'network', 'memory']);
  });

  type Tile = Partial<Record<'value' | 'note' | 'detail' | 'tone' | 'icon' | 'label', string | undefined>> | null;
  const tile = (result: Omit<HealthScan, 'attention'> & { attention?: HealthScan['attention'] }, id: string): Tile => {
    const found = readouts({ attention: [], ...result }).find((item) => item.id === id);
    return found === undefined ? null : { value: found.value, note: found.note, detail: found.detail, tone: found.tone, icon: found.icon, label: found.label };
  };

  it.each([
    [
      'a worn battery is read by its condition, its cycles in the note',
      { battery: { present: true, percent: 64, cycles: 812, condition: 'worn' }, attention: [{ area: 'battery', severity: 'warn' }] },
      { value: 'Worn', note: '812 cycles', detail: '64% charged · 812 cycles · Condition: worn', tone: 'warn' },
    ],
    [
      'a battery that needs service without cycles notes its charge',
      { battery: { present: true, percent: 40, condition: 'service recommended' } },
      { value: 'Needs service', note: '40%', detail: '40% charged · Condition: needs service' },
    ],
    [
      'a battery of an unknown condition shows its charge and no word for it',
      { battery: { present: true, percent: 55, condition: 'swollen' } },
      { value: '55%', note: undefined, detail: '55% charged' },
    ],
    ['no battery', { battery: { present: false, percent: 100 } }, null],
    ['a battery without a charge', { battery: { present: true } }, null],
    [
      'a failing disk is read as failing, its space in the note',
      { disk: { free_gb: 3.2, total_gb: 256, health: 'fail' } },
      { value: 'Failing', note: '3.2 GB free', detail: '3.2 GB free of 256 GB · Disk health: reports a problem' },
    ],
    [
      'a disk without a total or a known health',
      { disk: { free_gb: 12, health: 'unknown' } },
      { value: '12 GB free', note: undefined, detail: '12 GB free' },
    ],
    ['a disk without its free space', { disk: { total_gb: 256 } }, null],
    [
      'Wi-Fi without its signal',
      { network: { online: true, connection: 'wifi', wifi_signal_dbm: null } },
      { value: 'Connected', note: 'Signal unknown', detail: 'Windows did not give the signal strength' },
    ],
    [
      'offline on Wi-Fi is always critical',
      { network: { online: false, connection: 'wifi', wifi_signal_dbm: -50 } },
      { value: 'Offline', note: 'No internet', icon: 'wifi', label: 'Wi-Fi', tone: 'crit' },
    ],
    [
      'offline on a cable',
      { network: { online: false, connection: 'ethernet' } },
      { value: 'Offline', icon: 'ethernet', label: 'Network', tone: 'crit' },
    ],
    [
      'no connection at all',
      { network: { online: true, connection: 'none' } },
      { value: 'Offline', icon: 'wifi', tone: 'crit' },
    ],
    ['wired', { network: { online: true, connection: 'ethernet' } }, { value: 'Wired', note: 'Connected', icon: 'ethernet', label: 'Network' }],
    ['another connection', { network: { online: true, connection: 'cellular' } }, null],
    [
      'memory under pressure with the page file in use',
      { memory: { total_gb: 8, pressure: 'warn', swap_used_gb: 2 } },
      { value: 'Under pressure', note: '8 GB total', detail: '2.0 GB of page file in use · 8 GB of memory' },
    ],
    ['memory of an unknown pressure', { memory: { total_gb: 8, pressure: 'severe' } }, null],
    ['a paused printer', { printer: { count: 2, stuck_jobs: 0, paused: 1 } }, { value: 'Paused', note: '2 printers', detail: '2 printers · 1 paused' }],
    ['a ready printer', { printer: { count: 1, stuck_jobs: 0, paused: 0 } }, { value: 'Ready', note: '1 printer', detail: '1 printer' }],
    ['no printer', { printer: { count: 0, stuck_jobs: 3 } }, null],
  ] as const)('%s', (_, result, expected) => {
    const got = tile(result as Omit<HealthScan, 'attention'>, Object.keys(result).find((key) => key !== 'attention') ?? '');
    if (expected === null) {
      expect(got).toBeNull();
    } else {
      expect(got).toMatchObject(expected);
    }
  });

  it('words the tiles in the language in use', () => {
    setLanguage('it');
    expect(tile({ disk: { free_gb: 1, total_gb: 256 } }, 'disk')).toMatchObject({ value: '1 GB libero', note: 'su 256 GB' });
    expect(tile({ battery: { present: true, percent: 85, max_capacity_percent: 80 } }, 'battery')).toMatchObject({
      detail: "Carica all'85% · Conserva l'80% della carica originale",
    });
    setLanguage('de');
    expect(tile({ battery: { present: true, percent: 85 } }, 'battery')).toMatchObject({ label: 'Akku', value: '85\u00a0%' });
  });
});

describe('useScan', () => {
  async function settle() {
    await act(async () => {
      for (let i = 0; i < 5; i += 1) {
        await Promise.resolve();
      }
    });
  }
  const kept = (minutesAgo: number): LastScan => ({ at: Date.now() - minutesAgo * MIN, result: { attention: [] } });
  const runs = () => shell.calls.filter((call) => call.cmd === 'scan_run').length;

  it.each([
    ['61 minutes old runs a new scan', kept(61), 1],
    ['59 minutes old runs none', kept(59), 0],
    ['none kept runs a scan', null, 1],
  ])('a kept scan %s', async (_, last, expected) => {
    const fresh = kept(0);
    shell.respond((cmd) => (cmd === 'scan_last' ? last : fresh));
    const { result } = renderHook(() => useScan());
    await settle();
    expect(runs()).toBe(expected);
    expect(result.current.scan).toEqual(expected === 1 ? fresh : last);
  });

  it('runs one scan for two rescans asked at once, and takes the watch’s scans', async () => {
    let answer: (scan: LastScan) => void = () => {};
    shell.respond((cmd) => (cmd === 'scan_last' ? kept(1) : new Promise((done) => (answer = done))));
    const { result } = renderHook(() => useScan());
    await settle();
    act(() => {
      result.current.rescan();
      result.current.rescan();
    });
    expect(runs()).toBe(1);
    expect(result.current.scanning).toBe(true);
    const fresh = kept(0);
    await act(async () => {
      answer(fresh);
      await Promise.resolve();
    });
    expect(result.current).toMatchObject({ scan: fresh, scanning: false, error: null });
    const watched = { at: Date.now() + 1, result: { attention: [{ area: 'disk', severity: 'crit' }] } };
    act(() => shell.emit('scan', watched));
    expect(result.current.scan).toEqual(watched);
  });

  it.each([
    ['not implemented marks the scan unavailable', { status: 'error', code: 'not_implemented', message: 'No scan here.' }, { unavailable: true, error: null }],
    ['another failure keeps its message', { status: 'error', code: 'run_failed', message: 'The scan could not be run.' }, { unavailable: false, error: 'The scan could not be run.' }],
    ['a failure without a message is shown as text', 'Command scan_run not found', { unavailable: false, error: 'Command scan_run not found' }],
    ['a denied run has no message', { status: 'denied' }, { unavailable: false, error: '{"status":"denied"}' }],
  ])('%s', async (_, failure, expected) => {
    shell.respond((cmd) => (cmd === 'scan_last' ? null : rejectWith(failure)));
    const { result } = renderHook(() => useScan());
    await settle();
    expect(result.current).toMatchObject({ scan: null, scanning: false, ...expected });
  });
});
