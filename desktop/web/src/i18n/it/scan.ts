import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';
import { free, percentArticle } from './grammar';
import { sizes } from './sizes';

const { count, signed } = numbersFor('it-IT');
const { percent } = sizes();
const pct = (n: number) => percent(count(n));
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function scan(n: Nouns): Words['scan'] {
  return {
    notChecked: 'Non ancora controllato',
    checked: (when) => `Controllato ${when}`,
    healthy: 'Tutto a posto',
    needAttention: (things) => plural(things, 'cosa richiede attenzione', 'cose richiedono attenzione'),
    mostlyHealthy: (that) => `Quasi tutto a posto · ${that}`,
    wifi: { strong: 'Forte', good: 'Buono', weak: 'Debole' },
    battery: {
      label: 'Batteria',
      conditions: { normal: 'In buono stato', worn: 'Usurata', 'service recommended': 'Da revisionare' },
      conditionLine: {
        normal: 'Stato: buono',
        worn: 'Stato: usurata',
        'service recommended': 'Stato: da revisionare',
      },
      cycles: (cycles) => plural(cycles, 'ciclo', 'cicli'),
      // "all'85%", "al 90%": the article joins the preposition.
      charged: (charge) => `Carica ${percentArticle(charge) === "l'" ? "all'" : 'al '}${pct(charge)}`,
      holds: (max) => `Conserva ${percentArticle(max)}${pct(max)} della carica originale`,
    },
    disk: {
      label: 'Disco',
      failing: 'Guasto',
      free: (size) => `${size.text} ${free(size.amount)}`,
      of: (total) => `su ${total}`,
      freeOf: (space, total) => `${space.text} ${free(space.amount)} su ${total}`,
      health: {
        ok: 'Stato del disco: buono',
        warn: 'Stato del disco: da controllare',
        fail: 'Stato del disco: segnala un problema',
      },
    },
    network: {
      wifi: 'Wi-Fi',
      network: 'Rete',
      offline: 'Offline',
      noInternet: 'Niente Internet',
      connected: 'Connesso',
      signalUnknown: 'Segnale sconosciuto',
      signal: (dbm) => `Segnale ${signed(dbm)} dBm`,
      wired: 'Via cavo',
    },
    memory: {
      label: 'Memoria',
      pressure: { normal: 'Normale', warn: 'Sotto pressione', critical: 'Sotto forte pressione' },
      total: (size) => `${size} in totale`,
      swapInUse: (size) => `${size} di ${n.swap} in uso`,
      noSwap: `Nessun ${n.swap} in uso`,
      ofMemory: (size) => `${size} di memoria`,
    },
    printer: {
      label: 'Stampante',
      stuck: (jobs) => plural(jobs, 'stampa bloccata', 'stampe bloccate'),
      paused: 'In pausa',
      ready: 'Pronta',
      printers: (printers) => plural(printers, 'stampante', 'stampanti'),
      waiting: (jobs) => plural(jobs, 'stampa in attesa', 'stampe in attesa'),
      pausedCount: (printers) => `${count(printers)} in pausa`,
    },
  };
}
