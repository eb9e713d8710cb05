import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import { ELLIPSIS } from './ellipsis';

export function common(): Words['common'] {
  return {
    back: 'Zurück',
    notNow: 'Nicht jetzt',
    tryAgain: 'Erneut versuchen',
    trying: `Wird versucht${ELLIPSIS}`,
    cancel: 'Abbrechen',
    remove: 'Entfernen',
    done: 'Fertig',
    skip: 'Überspringen',
    skipped: 'Übersprungen',
    undo: 'Rückgängig',
    undoing: `Wird rückgängig gemacht${ELLIPSIS}`,
    undone: 'Rückgängig gemacht',
    checking: `Wird geprüft${ELLIPSIS}`,
    connecting: `Verbindung wird hergestellt${ELLIPSIS}`,
    updateNow: 'Jetzt aktualisieren',
    updating: `Wird aktualisiert${ELLIPSIS}`,
    on: 'Ein',
    off: 'Aus',
    open: 'Öffnen',
    history: 'Verlauf',
    settings: 'Einstellungen',
    updateTakesMinutes: 'Das kann ein paar Minuten dauern.',
    updateFailedLong: `Das Update hat nicht geklappt. Versuchen Sie es in ein paar Minuten erneut, oder laden Sie Mendly neu von ${PRODUCT_SITE} herunter.`,
    updateFailedShort: 'Das Update hat nicht geklappt. Versuchen Sie es in ein paar Minuten erneut.',
    updateNotInstalled: 'Das Update wurde nicht installiert. Versuchen Sie es später erneut.',
  };
}
