import type { Words } from '../words';
import type { Nouns } from './device';
import { ELLIPSIS } from './ellipsis';

export function conversation(n: Nouns): Words['conversation'] {
  return {
    label: 'Unterhaltung',
    problem: 'Problem',
    waiting: `Warten auf die Verbindung${ELLIPSIS}`,
    notSent: 'Noch nicht gesendet: Der Server ist nicht erreichbar. Die Nachricht wird gesendet, sobald die Verbindung wieder steht.',
    notSentBecause: (message: string): string => `Nicht gesendet: ${message}`,
    reconnecting: `Verbindung wird wiederhergestellt${ELLIPSIS}`,
    stopping: `Stoppt nach diesem Schritt${ELLIPSIS}`,
    stoppingKeep: (keep: string): string => `Stoppt nach diesem Schritt${ELLIPSIS} ${keep}.`,
    keepInMind: {
      'system.disk_repair': 'Lassen Sie das Laufwerk angeschlossen',
    },
    stopped: 'Gestoppt. Schreiben Sie unten weiter, oder beginnen Sie ein neues Problem.',
    noAnswer: 'Keine Antwort rechtzeitig',
    finishedBeforeStop: (title: string): string => `„${title}“ war fertig, bevor Mendly gestoppt hat.`,
    stillRunning: (title: string): string => `„${title}“ läuft noch.`,
    stillRunningKeep: (title: string, keep: string): string =>
      `„${title}“ läuft noch. ${keep}, bis Mendly sagt, dass es fertig ist. Fragen Sie unten nach, wie es vorangeht.`,
    status: {
      diagnosing: `Wird untersucht${ELLIPSIS}`,
      waiting_for_user: 'Wartet auf Sie',
      fixing: `Wird behoben${ELLIPSIS}`,
      verifying: `Lösung wird geprüft${ELLIPSIS}`,
      fixed: 'Fertig',
      not_fixed: 'Fertig',
      refused: 'Dabei kann Mendly nicht helfen',
      ended: 'Fertig',
    },
    notConnected: 'Nicht verbunden',
    stoppingStatus: `Wird gestoppt${ELLIPSIS}`,
    phase: {
      approved: `startet${ELLIPSIS}`,
      denied: 'abgelehnt',
      blocked: 'blockiert',
      timeout: 'Zeit abgelaufen',
      error: 'fehlgeschlagen',
      stopped: 'gestoppt',
    },
    stillRunningValue: 'läuft noch',
    fixing: 'Wird behoben',
    checking: 'Wird geprüft',
    fixDone: 'Fertig',
    checked: 'Geprüft',
    doThis: 'Bitte erledigen',
    opened: 'Geöffnet',
    undoFailed: 'Die Änderung konnte nicht rückgängig gemacht werden.',
    rescueNote: `Die Netzwerkrettung läuft auf Ihrem ${n.device} ohne die KI; nichts, was Sie eingeben, wird gesendet.`,
    askElse: `Nach etwas anderem fragen${ELLIPSIS}`,
    reply: `Antworten${ELLIPSIS}`,
    replyLabel: 'Antwort',
  };
}
