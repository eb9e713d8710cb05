import type { Words } from '../words';
import { ELLIPSIS } from './ellipsis';

const opening = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Willkommen bei Mendly',
    label: 'Anmelden',
    title: 'Bei Mendly anmelden',
    or: 'oder',
    codeIntro: 'Wir senden Ihnen einen 6-stelligen Code per E-Mail. Kein Passwort, das Sie sich merken müssen.',
    emailLabel: 'E-Mail-Adresse',
    sendCode: 'Code senden',
    enterEmail: 'Bitte geben Sie Ihre E-Mail-Adresse ein.',
    sixDigits: 'Der Code hat 6 Ziffern.',
    browserTitle: 'Im Browser abschließen',
    waitingBrowser: `Warten auf Ihren Browser${ELLIPSIS}`,
    openAgain: 'Erneut öffnen',
    moreTitle: 'Noch ein Schritt',
    codeTitle: 'Code eingeben',
    codeSentBefore: 'Wir haben einen 6-stelligen Code an ',
    codeSentAfter: ' gesendet.',
    codeLabel: '6-stelliger Code',
    signIn: 'Anmelden',
    newCode: 'Neuen Code senden',
    changeEmail: 'E-Mail-Adresse ändern',
    cancelled: 'Die Anmeldung wurde abgebrochen.',
    timedOut: 'Das hat zu lange gedauert. Versuchen Sie es erneut.',
    wrongCode: 'Der Code ist falsch oder abgelaufen. Prüfen Sie die E-Mail, oder lassen Sie sich einen neuen Code senden.',
    thatProvider: 'dieser Anbieter',
    browserLine: (name) => `Wir haben ${name} in Ihrem Browser geöffnet. Melden Sie sich dort an, und kehren Sie dann hierher zurück.`,
    failedLine: (name) =>
      `Die Anmeldung mit ${name} hat nicht geklappt. Versuchen Sie es erneut, oder verwenden Sie Ihre E-Mail-Adresse.`,
    moreStepLine: (name) =>
      `${opening(name)} hat uns keine E-Mail-Adresse gegeben, die wir bestätigen können. Geben Sie Ihre ein, und wir senden Ihnen einen 6-stelligen Code. Wir verwenden diese Adresse für Anmeldecodes und Belege.`,
    removeLine: (name) =>
      `${name} entfernen? Dieses ${name}-Konto wird aus Ihren Anmeldemöglichkeiten entfernt. Geräte, die bereits angemeldet sind, bleiben angemeldet.`,
  };
}
