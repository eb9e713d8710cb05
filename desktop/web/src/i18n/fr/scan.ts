import { numbersFor } from '../numbers';
import { isSingular } from '../plural';
import type { Words } from '../words';
import type { Nouns } from './device';
import { sizes } from './sizes';

const { count, signed } = numbersFor('fr-FR');
const { percent } = sizes();
const pct = (n: number) => percent(count(n));
// French takes the singular for 0 and 1.
const plural = (n: number, one: string, many: string) => `${count(n)} ${isSingular('fr', n) ? one : many}`;

export function scan(n: Nouns): Words['scan'] {
  return {
    notChecked: 'Pas encore vérifié',
    checked: (when) => `Vérifié ${when}`,
    healthy: 'En bon état',
    needAttention: (things) => plural(things, 'point demande votre attention', 'points demandent votre attention'),
    mostlyHealthy: (that) => `Plutôt en bon état · ${that}`,
    wifi: { strong: 'Fort', good: 'Bon', weak: 'Faible' },
    battery: {
      label: 'Batterie',
      conditions: { normal: 'En bon état', worn: 'Usée', 'service recommended': 'Entretien requis' },
      conditionLine: {
        normal: 'État\u00a0: bon',
        worn: 'État\u00a0: usée',
        'service recommended': 'État\u00a0: entretien requis',
      },
      cycles: (cycles) => plural(cycles, 'cycle', 'cycles'),
      charged: (charge) => `Chargée à ${pct(charge)}`,
      holds: (max) => `Conserve ${pct(max)} de sa charge d'origine`,
    },
    disk: {
      label: 'Disque',
      failing: 'Défaillant',
      free: (size) => `${size.text} ${isSingular('fr', size.amount) ? 'libre' : 'libres'}`,
      of: (total) => `sur ${total}`,
      freeOf: (free, total) => `${free.text} ${isSingular('fr', free.amount) ? 'libre' : 'libres'} sur ${total}`,
      health: {
        ok: 'État du disque\u00a0: bon',
        warn: 'État du disque\u00a0: à vérifier',
        fail: 'État du disque\u00a0: signale un problème',
      },
    },
    network: {
      wifi: 'Wi-Fi',
      network: 'Réseau',
      offline: 'Hors ligne',
      noInternet: "Pas d'Internet",
      connected: 'Connecté',
      signalUnknown: 'Signal inconnu',
      signal: (dbm) => `Signal ${signed(dbm)}\u00a0dBm`,
      wired: 'Filaire',
    },
    memory: {
      label: 'Mémoire',
      pressure: { normal: 'Normale', warn: 'Sollicitée', critical: 'Très sollicitée' },
      total: (size) => `${size} au total`,
      swapInUse: (size) => `${size} de ${n.swap} utilisés`,
      noSwap: `Aucun ${n.swap} utilisé`,
      ofMemory: (size) => `${size} de mémoire`,
    },
    printer: {
      label: 'Imprimante',
      stuck: (jobs) => plural(jobs, 'tâche bloquée', 'tâches bloquées'),
      paused: 'En pause',
      ready: 'Prête',
      printers: (printers) => plural(printers, 'imprimante', 'imprimantes'),
      waiting: (jobs) => plural(jobs, 'tâche en attente', 'tâches en attente'),
      pausedCount: (printers) => `${count(printers)} en pause`,
    },
  };
}
