import type { Words } from '../words';

const opening = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Ti diamo il benvenuto in Mendly',
    label: 'Accedi',
    title: 'Accedi a Mendly',
    or: 'oppure',
    codeIntro: 'Ti invieremo un codice di 6 cifre via email. Nessuna password da ricordare.',
    emailLabel: 'Indirizzo email',
    sendCode: 'Invia codice',
    enterEmail: 'Inserisci il tuo indirizzo email.',
    sixDigits: 'Il codice ha 6 cifre.',
    browserTitle: 'Completa nel browser',
    waitingBrowser: 'In attesa del browser…',
    openAgain: 'Apri di nuovo',
    moreTitle: 'Ancora un passaggio',
    codeTitle: 'Inserisci il codice',
    codeSentBefore: 'Abbiamo inviato un codice di 6 cifre a ',
    codeSentAfter: '.',
    codeLabel: 'Codice di 6 cifre',
    signIn: 'Accedi',
    newCode: 'Invia un nuovo codice',
    changeEmail: 'Cambia email',
    cancelled: "L'accesso è stato annullato.",
    timedOut: 'Ci è voluto troppo tempo. Riprova.',
    wrongCode: "Il codice è errato o scaduto. Controlla l'email o richiedi un nuovo codice.",
    thatProvider: 'quel provider',
    browserLine: (name) => `Abbiamo aperto ${name} nel tuo browser. Accedi lì, poi torna qui.`,
    failedLine: (name) => `L'accesso con ${name} non è riuscito. Riprova oppure usa la tua email.`,
    moreStepLine: (name) =>
      `${opening(name)} non ci ha fornito un indirizzo email che possiamo confermare. Inserisci il tuo e ti invieremo un codice di 6 cifre. Usiamo questo indirizzo per i codici di accesso e le ricevute.`,
    removeLine: (name) =>
      `Rimuovere ${name}? Questo account ${name} non sarà più tra i tuoi modi di accesso. I dispositivi già connessi restano connessi.`,
  };
}
