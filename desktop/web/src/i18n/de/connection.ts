import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';
import { ELLIPSIS } from './ellipsis';

const { count } = numbersFor('de-DE');

export function connection(n: Nouns): Words['connection'] {
  return {
    generic: 'Der Server von Mendly ist nicht erreichbar. Prüfen Sie Ihre Internetverbindung.',
    slow: 'Die Verbindung wird noch hergestellt. Das dauert länger als sonst; prüfen Sie Ihre Internetverbindung.',
    notConnected: 'Nicht verbunden. Prüfen Sie Ihre Internetverbindung und versuchen Sie es dann erneut.',
    reasons: {
      unreachable: 'Der Server war nicht erreichbar. Prüfen Sie Ihre Internetverbindung.',
      refused: 'Der Server hat die Verbindung abgelehnt.',
      timeout: 'Der Server hat nicht rechtzeitig geantwortet.',
      tls: 'Es konnte keine sichere Verbindung zum Server hergestellt werden.',
      rejected: 'Der Server hat die Verbindung abgewiesen.',
      dropped: 'Die Verbindung zum Server wurde unterbrochen.',
      token: 'Ihre Anmeldung konnte nicht erneuert werden.',
      crashed: 'In der Verbindung der App ist etwas schiefgelaufen.',
    },
    tryingNow: `Wird jetzt erneut versucht${ELLIPSIS}`,
    tryingIn: (seconds) => `Neuer Versuch in ${count(seconds)} s`,
    homeTitle: 'Mendly kann gerade keine Verbindung herstellen',
    homeInternetTrying: `Prüfen Sie, ob Ihr ${n.device} mit dem Internet verbunden ist. Mendly versucht es weiter.`,
    homeTrying: 'Mendly versucht es von selbst weiter.',
    homeInternetStopped: `Prüfen Sie, ob Ihr ${n.device} mit dem Internet verbunden ist, und klicken Sie dann auf „Erneut versuchen“.`,
    homeStopped:
      'Klicken Sie auf „Erneut versuchen“. Wenn das immer wieder passiert, beenden Sie Mendly und öffnen Sie es erneut.',
  };
}
