import { numbersFor } from '../numbers';
import type { Words } from '../words';
import { ELLIPSIS } from './ellipsis';

const { count } = numbersFor('de-DE');
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Beschreiben Sie ein Problem, oder fügen Sie eine Fehlermeldung ein',
      label: 'Problem beschreiben',
      addScreenshot: 'Screenshot hinzufügen',
      send: 'Senden',
    },
    approval: {
      eyebrow: 'Braucht Ihr OK',
      fixIt: 'Beheben',
      approved: 'Erlaubt',
      approvedAlways: 'Erlaubt. Mendly fragt bei solchen Änderungen nicht mehr nach.',
      stopped: 'Gestoppt. Es wurde nichts geändert.',
      expired: 'Keine Antwort rechtzeitig. Es wurde nichts geändert.',
      blocked: 'Nicht erledigt.',
      later: 'Übersprungen. Es wurde nichts geändert.',
    },
    steps: {
      spoken: {
        running: 'läuft',
        ok: 'in Ordnung',
        warn: 'braucht Aufmerksamkeit',
        crit: 'fehlgeschlagen',
        stopped: 'gestoppt',
        ongoing: 'läuft noch',
      },
      running: (title: string): string => `${title}${ELLIPSIS}`,
      stillRunning: (what: string): string => `Läuft noch · ${what}`,
      steps: (n: number): string => plural(n, 'Schritt', 'Schritte'),
      stopped: (done: number, total: number, kind: 'fix' | 'checks'): string =>
        `Gestoppt · ${count(done)} von ${kind === 'fix' ? plural(total, 'Schritt', 'Schritten') : plural(total, 'Prüfung', 'Prüfungen')} erledigt`,
      fixDone: (title: string, n: number): string => `${title} · ${plural(n, 'Schritt', 'Schritte')} erledigt`,
      checksDone: (title: string, n: number, flagged: number): string => {
        const checks = plural(n, 'Prüfung', 'Prüfungen');
        if (flagged === 0) {
          return `${title} · ${checks}, alles in Ordnung`;
        }
        return `${title} · ${checks}, ${count(flagged)} ${flagged === 1 ? 'braucht' : 'brauchen'} Aufmerksamkeit`;
      },
    },
    result: {
      saved: 'Im Verlauf gespeichert',
    },
    stop: {
      label: 'Stopp',
      title: 'Stopp (Esc)',
    },
    thinking: `Denkt nach${ELLIPSIS}`,
    readouts: 'Messwerte',
  };
}
