import { numbersFor } from '../numbers';
import type { Words } from '../words';

const { count } = numbersFor('it-IT');
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Descrivi un problema o incolla un messaggio di errore',
      label: 'Descrivi un problema',
      addScreenshot: 'Aggiungi uno screenshot',
      send: 'Invia',
    },
    approval: {
      eyebrow: 'Serve il tuo OK',
      fixIt: 'Risolvi',
      approved: 'Approvato',
      approvedAlways: 'Approvato. Mendly non chiederà più per modifiche come questa.',
      stopped: 'Interrotto. Non è cambiato nulla.',
      expired: 'Nessuna risposta in tempo. Non è cambiato nulla.',
      blocked: 'Non fatto.',
      later: 'Saltato. Non è cambiato nulla.',
    },
    steps: {
      spoken: {
        running: 'in corso',
        ok: 'ok',
        warn: 'richiede attenzione',
        crit: 'non riuscito',
        stopped: 'interrotto',
        ongoing: 'ancora in corso',
      },
      running: (title: string): string => `${title}…`,
      stillRunning: (what: string): string => `Ancora in corso · ${what}`,
      steps: (n: number): string => plural(n, 'passaggio', 'passaggi'),
      stopped: (done: number, total: number, kind: 'fix' | 'checks'): string =>
        kind === 'fix'
          ? `Interrotto · ${count(done)} di ${plural(total, 'passaggio fatto', 'passaggi fatti')}`
          : `Interrotto · ${count(done)} di ${plural(total, 'controllo fatto', 'controlli fatti')}`,
      fixDone: (title: string, n: number): string => `${title} · ${plural(n, 'passaggio fatto', 'passaggi fatti')}`,
      checksDone: (title: string, n: number, flagged: number): string => {
        const checks = plural(n, 'controllo', 'controlli');
        if (flagged === 0) {
          return `${title} · ${checks}, tutto a posto`;
        }
        return `${title} · ${checks}, ${count(flagged)} ${flagged === 1 ? 'richiede' : 'richiedono'} attenzione`;
      },
    },
    result: {
      saved: 'Salvato nella cronologia',
    },
    stop: {
      label: 'Interrompi',
      title: 'Interrompi (Esc)',
    },
    thinking: 'Sto pensando…',
    readouts: 'Letture',
  };
}
