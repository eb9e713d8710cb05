import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';

const { count } = numbersFor('fr-FR');

export function connection(n: Nouns): Words['connection'] {
  return {
    generic: 'Impossible de joindre le serveur de Mendly. Vérifiez votre connexion Internet.',
    slow: "Connexion toujours en cours. Cela prend plus de temps que d'habitude\u00a0; vérifiez votre connexion Internet.",
    notConnected: 'Non connecté. Vérifiez votre connexion Internet, puis réessayez.',
    reasons: {
      unreachable: "Le serveur n'a pas pu être joint. Vérifiez votre connexion Internet.",
      refused: 'Le serveur a refusé la connexion.',
      timeout: "Le serveur n'a pas répondu à temps.",
      tls: "Impossible d'établir une connexion sécurisée avec le serveur.",
      rejected: 'Le serveur a rejeté la connexion.',
      dropped: 'La connexion au serveur a été interrompue.',
      token: "Votre session n'a pas pu être renouvelée.",
      crashed: "Un problème est survenu dans la connexion de l'application.",
    },
    tryingNow: 'Nouvel essai en cours…',
    tryingIn: (seconds) => `Nouvel essai dans ${count(seconds)}\u00a0s`,
    homeTitle: 'Impossible de se connecter à Mendly pour le moment',
    homeInternetTrying: `Vérifiez que ${n.thisDevice} est connecté à Internet. Mendly continue d'essayer.`,
    homeTrying: "Mendly continue d'essayer tout seul.",
    homeInternetStopped: `Vérifiez que ${n.thisDevice} est connecté à Internet, puis cliquez sur Réessayer.`,
    homeStopped: 'Cliquez sur Réessayer. Si cela se reproduit, quittez Mendly et rouvrez-le.',
  };
}
