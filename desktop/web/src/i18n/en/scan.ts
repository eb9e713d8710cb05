import { numbersFor } from '../numbers';
import type { Size } from '../types';
import type { Nouns } from './device';
import { sizes } from './sizes';

const { count, signed } = numbersFor('en-US');
const { percent } = sizes();
const pct = (n: number) => percent(count(n));
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function scan(n: Nouns) {
  return {
    notChecked: 'Not checked yet',
    checked: (when: string): string => `Checked ${when}`,
    healthy: 'Healthy',
    needAttention: (things: number): string => `${plural(things, 'thing needs', 'things need')} attention`,
    mostlyHealthy: (that: string): string => `Mostly healthy · ${that}`,
    wifi: { strong: 'Strong', good: 'Good', weak: 'Weak' },
    battery: {
      label: 'Battery',
      // By the scan's own condition words.
      conditions: { normal: 'Healthy', worn: 'Worn', 'service recommended': 'Needs service' },
      conditionLine: {
        normal: 'Condition: healthy',
        worn: 'Condition: worn',
        'service recommended': 'Condition: needs service',
      },
      cycles: (cycles: number): string => plural(cycles, 'cycle', 'cycles'),
      charged: (charge: number): string => `${pct(charge)} charged`,
      holds: (max: number): string => `Holds ${pct(max)} of its original charge`,
    },
    disk: {
      label: 'Disk',
      failing: 'Failing',
      free: (size: Size): string => `${size.text} free`,
      of: (total: string): string => `of ${total}`,
      freeOf: (free: Size, total: string): string => `${free.text} free of ${total}`,
      health: { ok: 'Disk health: fine', warn: 'Disk health: needs a look', fail: 'Disk health: reports a problem' },
    },
    network: {
      wifi: 'Wi-Fi',
      network: 'Network',
      offline: 'Offline',
      noInternet: 'No internet',
      connected: 'Connected',
      signalUnknown: 'Signal unknown',
      signal: (dbm: number): string => `Signal ${signed(dbm)} dBm`,
      wired: 'Wired',
    },
    memory: {
      label: 'Memory',
      pressure: { normal: 'Normal', warn: 'Under pressure', critical: 'Heavy pressure' },
      total: (size: string): string => `${size} total`,
      swapInUse: (size: string): string => `${size} of ${n.swap} in use`,
      noSwap: `No ${n.swap} in use`,
      ofMemory: (size: string): string => `${size} of memory`,
    },
    printer: {
      label: 'Printer',
      stuck: (jobs: number): string => plural(jobs, 'job stuck', 'jobs stuck'),
      paused: 'Paused',
      ready: 'Ready',
      printers: (printers: number): string => plural(printers, 'printer', 'printers'),
      waiting: (jobs: number): string => plural(jobs, 'job waiting', 'jobs waiting'),
      pausedCount: (printers: number): string => `${count(printers)} paused`,
    },
  };
}
