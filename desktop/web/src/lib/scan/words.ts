// The health scan in words: the health line, relative times, sizes, the Wi-Fi strength, and the
// tiles of Settings › This PC. Every word comes from the language in use at each call.
import { count, decimal, oneDecimal, pick, t, type Size, type Span } from '../../i18n';
import type { Readout } from '../../ui';
import type { HealthScan, LastScan, ScanArea } from '../records';

// The rounded span between two times: under a minute it is now, then whole minutes under an
// hour, whole hours under a day, else whole days.
export function elapsed(from: number, to: number): Span {
  const seconds = Math.max(0, Math.round((to - from) / 1000));
  if (seconds < 60) {
    return { unit: 'now' };
  }
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) {
    return { unit: 'minutes', n: minutes };
  }
  const hours = Math.round(minutes / 60);
  if (hours < 24) {
    return { unit: 'hours', n: hours };
  }
  return { unit: 'days', n: Math.round(hours / 24) };
}

export function relativeTime(at: number, now: number): string {
  return t().time.ago(elapsed(at, now));
}

export type HealthTone = 'none' | 'ok' | 'warn' | 'crit';

export interface HealthLine {
  tone: HealthTone;
  text: string;
  // "Checked …", or null without a scan.
  when: string | null;
}

export function healthLine(scan: LastScan | null, now: number): HealthLine {
  const w = t().scan;
  if (scan === null) {
    return { tone: 'none', text: w.notChecked, when: null };
  }
  const when = w.checked(relativeTime(scan.at, now));
  const findings = scan.result.attention;
  if (findings.length === 0) {
    return { tone: 'ok', text: w.healthy, when };
  }
  const things = w.needAttention(findings.length);
  return findings.some((finding) => finding.severity === 'crit')
    ? { tone: 'crit', text: things, when }
    : { tone: 'warn', text: w.mostlyHealthy(things), when };
}

// The scan's own thresholds.
export function wifiStrength(dbm: number): string {
  const w = t().scan.wifi;
  if (dbm >= -60) {
    return w.strong;
  }
  return dbm >= -75 ? w.good : w.weak;
}

// Decimal gigabytes as a person reads them: "1.8 TB", "182 GB", "3.2 GB".
export function sizeOf(gb: number): Size {
  const { sizes } = t();
  if (gb >= 999.5) {
    const amount = Math.round(gb / 100) / 10;
    return { text: sizes.tb(decimal(gb / 1000)), amount };
  }
  if (gb < 9.95) {
    const amount = Math.round(gb * 10) / 10;
    return { text: sizes.gb(decimal(gb)), amount };
  }
  const amount = Math.round(gb);
  return { text: sizes.gb(count(gb)), amount };
}

export function sizeText(gb: number): string {
  return sizeOf(gb).text;
}

// Gigabytes to at most one decimal, for the tooltips' exact numbers: "182.4 GB".
function exactOf(gb: number): Size {
  return { text: t().sizes.gb(decimal(gb)), amount: Math.round(gb * 10) / 10 };
}

const num = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

type Tone = Readout['tone'];

// The severity of the area's first finding, else fine.
function toneOf(result: HealthScan, area: ScanArea): Tone {
  const finding = result.attention.find((item) => item.area === area);
  return finding === undefined ? 'ok' : finding.severity;
}

const joined = (parts: (string | undefined)[]) => parts.filter((part) => part !== undefined).join(' · ');

function battery(result: HealthScan): Readout | null {
  const block = result.battery;
  const percent = num(block?.percent);
  if (block?.present !== true || percent === undefined) {
    return null;
  }
  const w = t().scan.battery;
  const condition = block.condition ?? '';
  const word = pick(w.conditions, condition);
  const cycles = num(block.cycles);
  const cyclesText = cycles === undefined ? undefined : w.cycles(cycles);
  const charge = t().sizes.percent(count(percent));
  const max = num(block.max_capacity_percent);
  // A worn battery is read by its condition; its charge moves to the note.
  const conditionFirst = word !== undefined && condition !== 'normal';
  const readout: Readout = {
    id: 'battery',
    icon: 'battery',
    label: w.label,
    value: conditionFirst ? word : charge,
    tone: toneOf(result, 'battery'),
    detail: joined([
      w.charged(percent),
      cyclesText,
      max === undefined ? undefined : w.holds(max),
      pick(w.conditionLine, condition),
    ]),
  };
  const note = conditionFirst ? (cyclesText ?? charge) : (cyclesText ?? word);
  if (note !== undefined) {
    readout.note = note;
  }
  return readout;
}

function disk(result: HealthScan): Readout | null {
  const freeGb = num(result.disk?.free_gb);
  if (freeGb === undefined) {
    return null;
  }
  const w = t().scan.disk;
  const totalGb = num(result.disk?.total_gb);
  const health = result.disk?.health ?? 'unknown';
  const free = w.free(sizeOf(freeGb));
  const readout: Readout = { id: 'disk', icon: 'disk', label: w.label, value: free, tone: toneOf(result, 'disk') };
  if (health === 'fail') {
    // A disk that reports a fault is read by that; the space moves to the note.
    readout.value = w.failing;
    readout.note = free;
  } else if (totalGb !== undefined) {
    readout.note = w.of(sizeText(totalGb));
  }
  readout.detail = joined([
    totalGb === undefined ? w.free(exactOf(freeGb)) : w.freeOf(exactOf(freeGb), exactOf(totalGb).text),
    pick(w.health, health),
  ]);
  return readout;
}

function network(result: HealthScan): Readout | null {
  const block = result.network;
  if (block === undefined || block === null) {
    return null;
  }
  const w = t().scan.network;
  const wired = block.connection === 'ethernet';
  if (block.online === false || block.connection === 'none') {
    return {
      id: 'network',
      icon: wired ? 'ethernet' : 'wifi',
      label: wired ? w.network : w.wifi,
      value: w.offline,
      note: w.noInternet,
      tone: 'crit',
    };
  }
  const tone = toneOf(result, 'network');
  if (block.connection === 'wifi') {
    const dbm = num(block.wifi_signal_dbm);
    return {
      id: 'network',
      icon: 'wifi',
      label: w.wifi,
      value: dbm === undefined ? w.connected : wifiStrength(dbm),
      note: dbm === undefined ? w.signalUnknown : w.connected,
      detail: dbm === undefined ? t().device.signalUnknown : w.signal(dbm),
      tone,
    };
  }
  if (wired) {
    return { id: 'network', icon: 'ethernet', label: w.network, value: w.wired, note: w.connected, tone };
  }
  return null;
}

function memory(result: HealthScan): Readout | null {
  const w = t().scan.memory;
  const pressure = pick(w.pressure, result.memory?.pressure ?? '');
  if (pressure === undefined) {
    return null;
  }
  const total = num(result.memory?.total_gb);
  const swap = num(result.memory?.swap_used_gb) ?? 0;
  const readout: Readout = {
    id: 'memory',
    icon: 'memory',
    label: w.label,
    value: pressure,
    tone: toneOf(result, 'memory'),
    detail: joined([
      swap > 0 ? w.swapInUse(t().sizes.gb(oneDecimal(swap))) : w.noSwap,
      total === undefined ? undefined : w.ofMemory(sizeText(total)),
    ]),
  };
  if (total !== undefined) {
    readout.note = w.total(sizeText(total));
  }
  return readout;
}

function printer(result: HealthScan): Readout | null {
  const printers = num(result.printer?.count) ?? 0;
  if (printers <= 0) {
    return null;
  }
  const w = t().scan.printer;
  const stuck = num(result.printer?.stuck_jobs) ?? 0;
  const paused = num(result.printer?.paused) ?? 0;
  let value = w.ready;
  if (stuck > 0) {
    value = w.stuck(stuck);
  } else if (paused > 0) {
    value = w.paused;
  }
  return {
    id: 'printer',
    icon: 'printer',
    label: w.label,
    value,
    note: w.printers(printers),
    detail: joined([
      w.printers(printers),
      stuck > 0 ? w.waiting(stuck) : undefined,
      paused > 0 ? w.pausedCount(paused) : undefined,
    ]),
    tone: toneOf(result, 'printer'),
  };
}

const MAX_TILES = 4;

// At most four tiles, in a fixed order, each only when its data is there. While there are more,
// the last healthy tile goes (the last tile when none is healthy), so a stuck printer is never
// hidden behind a healthy memory tile and the tiles keep their order between scans.
export function readouts(result: HealthScan): Readout[] {
  const tiles = [battery, disk, network, memory, printer]
    .map((tile) => tile(result))
    .filter((tile): tile is Readout => tile !== null);
  while (tiles.length > MAX_TILES) {
    const healthy = tiles.findLastIndex((tile) => tile.tone === 'ok');
    tiles.splice(healthy < 0 ? tiles.length - 1 : healthy, 1);
  }
  return tiles;
}
