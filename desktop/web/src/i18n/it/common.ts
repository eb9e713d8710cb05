import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';

export function common(): Words['common'] {
  return {
    back: 'Indietro',
    notNow: 'Non ora',
    tryAgain: 'Riprova',
    trying: 'Nuovo tentativo…',
    cancel: 'Annulla',
    remove: 'Rimuovi',
    done: 'Fatto',
    skip: 'Salta',
    skipped: 'Saltato',
    undo: 'Annulla',
    undoing: 'Annullamento…',
    undone: 'Annullato',
    checking: 'Verifica in corso…',
    connecting: 'Connessione in corso…',
    updateNow: 'Aggiorna ora',
    updating: 'Aggiornamento in corso…',
    on: 'Attivo',
    off: 'Disattivo',
    open: 'Apri',
    history: 'Cronologia',
    settings: 'Impostazioni',
    updateTakesMinutes: 'Potrebbe volerci qualche minuto.',
    updateFailedLong: `L'aggiornamento non è riuscito. Riprova tra qualche minuto o scarica di nuovo Mendly da ${PRODUCT_SITE}.`,
    updateFailedShort: "L'aggiornamento non è riuscito. Riprova tra qualche minuto.",
    updateNotInstalled: "L'aggiornamento non è stato installato. Riprova più tardi.",
  };
}
