import type { Words } from '../words';
import type { Nouns } from './device';

export function conversation(n: Nouns): Words['conversation'] {
  return {
    label: 'Conversazione',
    problem: 'Problema',
    waiting: 'In attesa della connessione…',
    notSent: 'Non ancora inviato: il server non è raggiungibile. Verrà inviato quando la connessione tornerà.',
    notSentBecause: (message: string): string => `Non inviato: ${message}`,
    reconnecting: 'Riconnessione…',
    stopping: 'Mi fermo dopo questo passaggio…',
    stoppingKeep: (keep: string): string => `Mi fermo dopo questo passaggio… ${keep}.`,
    keepInMind: {
      'system.disk_repair': "Tieni collegata l'unità",
    },
    stopped: 'Interrotto. Scrivi qui sotto per continuare o inizia un nuovo problema.',
    noAnswer: 'Nessuna risposta in tempo',
    finishedBeforeStop: (title: string): string => `«${title}» è terminato prima che Mendly si fermasse.`,
    stillRunning: (title: string): string => `«${title}» è ancora in corso.`,
    stillRunningKeep: (title: string, keep: string): string =>
      `«${title}» è ancora in corso. ${keep} finché Mendly non dice che ha finito. Scrivi qui sotto per chiedere come va.`,
    status: {
      diagnosing: 'Sto verificando…',
      waiting_for_user: 'In attesa di te',
      fixing: 'Riparazione…',
      verifying: 'Controllo della riparazione…',
      fixed: 'Fatto',
      not_fixed: 'Fatto',
      refused: 'Non può aiutare con questo',
      ended: 'Fatto',
    },
    notConnected: 'Non connesso',
    stoppingStatus: 'Interruzione…',
    phase: {
      approved: 'avvio…',
      denied: 'rifiutato',
      blocked: 'bloccato',
      timeout: 'tempo scaduto',
      error: 'non riuscito',
      stopped: 'interrotto',
    },
    stillRunningValue: 'ancora in corso',
    fixing: 'Riparazione',
    checking: 'Controllo',
    fixDone: 'Fatto',
    checked: 'Controllato',
    doThis: 'Da fare',
    opened: 'Aperto',
    undoFailed: 'Non è stato possibile annullare la modifica.',
    rescueNote: `Il Soccorso rete funziona sul tuo ${n.device} senza l'IA; niente di ciò che scrivi viene inviato.`,
    askElse: "Chiedi qualcos'altro…",
    reply: 'Rispondi…',
    replyLabel: 'Risposta',
  };
}
