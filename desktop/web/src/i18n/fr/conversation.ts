import type { Words } from '../words';
import type { Nouns } from './device';

export function conversation(n: Nouns): Words['conversation'] {
  return {
    label: 'Conversation',
    problem: 'Problème',
    waiting: 'En attente de la connexion…',
    notSent: "Pas encore envoyé\u00a0: le serveur est injoignable. Le message partira dès que la connexion sera rétablie.",
    notSentBecause: (message: string): string => `Non envoyé\u00a0: ${message}`,
    reconnecting: 'Reconnexion…',
    stopping: 'Arrêt après cette étape…',
    stoppingKeep: (keep: string): string => `Arrêt après cette étape… ${keep}.`,
    keepInMind: {
      'system.disk_repair': 'Laissez le disque branché',
    },
    stopped: 'Arrêté. Écrivez ci-dessous pour continuer, ou commencez un nouveau problème.',
    noAnswer: 'Pas de réponse à temps',
    finishedBeforeStop: (title: string): string => `«\u00a0${title}\u00a0» s'est terminé avant l'arrêt de Mendly.`,
    stillRunning: (title: string): string => `«\u00a0${title}\u00a0» est toujours en cours.`,
    stillRunningKeep: (title: string, keep: string): string =>
      `«\u00a0${title}\u00a0» est toujours en cours. ${keep} jusqu'à ce que Mendly dise que c'est fini. Écrivez ci-dessous pour savoir où ça en est.`,
    status: {
      diagnosing: 'Analyse en cours…',
      waiting_for_user: 'En attente de votre réponse',
      fixing: 'Réparation…',
      verifying: 'Vérification de la réparation…',
      fixed: 'Terminé',
      not_fixed: 'Terminé',
      refused: 'Mendly ne peut pas aider pour cela',
      ended: 'Terminé',
    },
    notConnected: 'Non connecté',
    stoppingStatus: 'Arrêt…',
    phase: {
      approved: 'démarrage…',
      denied: 'refusé',
      blocked: 'bloqué',
      timeout: 'délai dépassé',
      error: 'échec',
      stopped: 'arrêté',
    },
    stillRunningValue: 'toujours en cours',
    fixing: 'Réparation',
    checking: 'Vérification',
    fixDone: 'Terminé',
    checked: 'Vérifié',
    doThis: 'À faire',
    opened: 'Ouvert',
    undoFailed: "La modification n'a pas pu être annulée.",
    rescueNote: `Le Secours réseau fonctionne sur ${n.thisDevice} sans l'IA\u00a0; rien de ce que vous tapez n'est envoyé.`,
    askElse: 'Poser une autre question…',
    reply: 'Répondre…',
    replyLabel: 'Réponse',
  };
}
