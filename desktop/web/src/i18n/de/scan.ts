import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';
import { sizes } from './sizes';

const { count, signed } = numbersFor('de-DE');
const { percent } = sizes();
const pct = (n: number) => percent(count(n));
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function scan(n: Nouns): Words['scan'] {
  return {
    notChecked: 'Noch nicht geprüft',
    checked: (when) => `Geprüft: ${when}`,
    healthy: 'Alles in Ordnung',
    needAttention: (things) => (things === 1 ? '1 Punkt braucht Aufmerksamkeit' : `${count(things)} Punkte brauchen Aufmerksamkeit`),
    mostlyHealthy: (that) => `Größtenteils in Ordnung · ${that}`,
    wifi: { strong: 'Stark', good: 'Gut', weak: 'Schwach' },
    battery: {
      label: n.battery,
      conditions: { normal: 'In Ordnung', worn: 'Verschlissen', 'service recommended': 'Wartung nötig' },
      conditionLine: {
        normal: 'Zustand: in Ordnung',
        worn: 'Zustand: verschlissen',
        'service recommended': 'Zustand: Wartung nötig',
      },
      cycles: (cycles) => plural(cycles, 'Ladezyklus', 'Ladezyklen'),
      charged: (charge) => `${pct(charge)} geladen`,
      holds: (max) => `Hält noch ${pct(max)} der ursprünglichen Ladung`,
    },
    disk: {
      label: 'Datenträger',
      failing: 'Fehlerhaft',
      free: (size) => `${size.text} frei`,
      of: (total) => `von ${total}`,
      freeOf: (free, total) => `${free.text} frei von ${total}`,
      health: {
        ok: 'Zustand des Datenträgers: in Ordnung',
        warn: 'Zustand des Datenträgers: sollte geprüft werden',
        fail: 'Zustand des Datenträgers: meldet ein Problem',
      },
    },
    network: {
      wifi: 'WLAN',
      network: 'Netzwerk',
      offline: 'Offline',
      noInternet: 'Kein Internet',
      connected: 'Verbunden',
      signalUnknown: 'Signal unbekannt',
      signal: (dbm) => `Signal ${signed(dbm)} dBm`,
      wired: 'Kabel',
    },
    memory: {
      label: 'Arbeitsspeicher',
      pressure: { normal: 'Normal', warn: 'Ausgelastet', critical: 'Stark ausgelastet' },
      total: (size) => `${size} gesamt`,
      swapInUse: (size) => `${size} ${n.swap} in Gebrauch`,
      noSwap: `Keine ${n.swap} in Gebrauch`,
      ofMemory: (size) => `${size} Arbeitsspeicher`,
    },
    printer: {
      label: 'Drucker',
      stuck: (jobs) => plural(jobs, 'Auftrag hängt', 'Aufträge hängen'),
      paused: 'Angehalten',
      ready: 'Bereit',
      printers: (printers) => plural(printers, 'Drucker', 'Drucker'),
      waiting: (jobs) => plural(jobs, 'Auftrag wartet', 'Aufträge warten'),
      pausedCount: (printers) => `${count(printers)} angehalten`,
    },
  };
}
