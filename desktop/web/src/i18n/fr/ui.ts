import { numbersFor } from '../numbers';
import { isSingular } from '../plural';
import type { Words } from '../words';

const { count } = numbersFor('fr-FR');
// French takes the singular for 0 and 1.
const plural = (n: number, one: string, many: string) => `${count(n)} ${isSingular('fr', n) ? one : many}`;

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: "Décrivez un problème ou collez un message d'erreur",
      label: 'Décrivez un problème',
      addScreenshot: "Ajouter une capture d'écran",
      send: 'Envoyer',
    },
    approval: {
      eyebrow: 'Votre accord est nécessaire',
      fixIt: 'Réparer',
      approved: 'Accepté',
      approvedAlways: 'Accepté. Mendly ne demandera plus pour ce genre de modification.',
      stopped: "Arrêté. Rien n'a changé.",
      expired: "Pas de réponse à temps. Rien n'a changé.",
      blocked: 'Non effectué.',
      later: "Ignoré. Rien n'a changé.",
    },
    steps: {
      spoken: {
        running: 'en cours',
        ok: 'ok',
        warn: 'à surveiller',
        crit: 'échec',
        stopped: 'arrêté',
        ongoing: 'toujours en cours',
      },
      running: (title: string): string => `${title}…`,
      stillRunning: (what: string): string => `Toujours en cours · ${what}`,
      steps: (n: number): string => plural(n, 'étape', 'étapes'),
      stopped: (done: number, total: number, kind: 'fix' | 'checks'): string => {
        const made =
          kind === 'fix' ? plural(done, 'étape faite', 'étapes faites') : plural(done, 'vérification faite', 'vérifications faites');
        return `Arrêté · ${made} sur ${count(total)}`;
      },
      fixDone: (title: string, n: number): string =>
        `${title} · ${plural(n, 'étape', 'étapes')} ${isSingular('fr', n) ? 'faite' : 'faites'}`,
      checksDone: (title: string, n: number, flagged: number): string => {
        const checks = plural(n, 'vérification', 'vérifications');
        if (flagged === 0) {
          return `${title} · ${checks}, tout va bien`;
        }
        return `${title} · ${checks}, ${count(flagged)} à surveiller`;
      },
    },
    result: {
      saved: "Enregistré dans l'historique",
    },
    stop: {
      label: 'Arrêter',
      title: 'Arrêter (Échap)',
    },
    thinking: 'Réflexion…',
    readouts: 'Relevés',
  };
}
