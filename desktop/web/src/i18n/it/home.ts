import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `Che problema ha il tuo ${n.device}?`,
    placeholder: 'Scrivilo qui, con parole tue',
    placeholderAttached: 'Aggiungi qualche parola',
    orChoose: 'Oppure scegli:',
    choiceWifi: 'Il mio Wi-Fi continua a cadere',
    choicePrinter: 'La mia stampante non stampa',
    choiceSlow: `Il mio ${n.device} è lento`,
    choiceScan: `Controlla tutto il mio ${n.device}`,
    troubleTitle: 'Al momento non riesco a collegarmi a Mendly',
    tellMore: 'Dimmi di più',
    diskFullTitle: `Il tuo ${n.device} ha quasi finito lo spazio`,
    diskFullBody: 'Può rallentarlo e impedire di salvare foto ed email.',
    diskFullAction: 'Libera spazio',
    diskFullAsk: `Libera spazio sul mio ${n.device}`,
    diskFailingTitle: `Il disco ${n.ofDevice} segnala un problema`,
    diskFailingBody: 'Fai presto un backup di foto e file.',
    diskFailingAsk: 'Il mio disco segnala un problema',
    batteryTitle: `La batteria ${n.ofDevice} ha bisogno di assistenza`,
    batteryBody: `Potrebbe scaricarsi in fretta o spegnere ${n.theDevice} senza preavviso.`,
    batteryAsk: `La batteria del mio ${n.device} dice che ha bisogno di assistenza`,
    busyTitle: (app) => `${app} è occupato da mezz'ora`,
    busyBody: `Può rendere il tuo ${n.device} lento e caldo.`,
    busyAsk: (app) => `${app} tiene occupato il mio ${n.device} da mezz'ora`,
    updateTitle: 'Una nuova versione di Mendly è pronta',
    updateBody: "L'aggiornamento è gratuito e Mendly si riapre da solo quando ha finito.",
    tooOldTitle: 'Mendly deve essere aggiornato',
    tooOldBody: "Questa versione è troppo vecchia per collegarsi. L'aggiornamento è gratuito e Mendly si riapre da solo quando ha finito.",
    blockedTitle: 'Mendly non riesce a collegarsi',
    offlineTitle: `Il tuo ${n.device} non è connesso a Internet`,
    offlineBody: 'Mendly ha bisogno di Internet per parlare con te, ma può comunque provare a sistemare la connessione da solo.',
    offlineAction: 'Sistema la mia connessione Internet',
    offlineNote: 'Gratis. Decidi tu cosa cambia.',
  };
}
