import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';

const { count } = numbersFor('it-IT');

export function connection(n: Nouns): Words['connection'] {
  return {
    generic: 'Impossibile raggiungere il server di Mendly. Controlla la connessione a Internet.',
    slow: 'Connessione ancora in corso. Ci vuole più del solito; controlla la connessione a Internet.',
    notConnected: 'Non connesso. Controlla la connessione a Internet, poi riprova.',
    reasons: {
      unreachable: 'Non è stato possibile raggiungere il server. Controlla la connessione a Internet.',
      refused: 'Il server ha rifiutato la connessione.',
      timeout: 'Il server non ha risposto in tempo.',
      tls: 'Non è stato possibile stabilire una connessione sicura con il server.',
      rejected: 'Il server ha respinto la connessione.',
      dropped: 'La connessione al server si è interrotta.',
      token: 'Non è stato possibile rinnovare il tuo accesso.',
      crashed: "Si è verificato un problema nella connessione dell'app.",
    },
    tryingNow: 'Nuovo tentativo in corso…',
    tryingIn: (seconds) => `Nuovo tentativo tra ${count(seconds)} s`,
    homeTitle: 'Impossibile connettersi a Mendly in questo momento',
    homeInternetTrying: `Controlla che ${n.theDevice} sia connesso a Internet. Mendly continua a provare.`,
    homeTrying: 'Mendly continua a provare da solo.',
    homeInternetStopped: `Controlla che ${n.theDevice} sia connesso a Internet, poi fai clic su Riprova.`,
    homeStopped: 'Fai clic su Riprova. Se continua a succedere, chiudi Mendly e aprilo di nuovo.',
  };
}
