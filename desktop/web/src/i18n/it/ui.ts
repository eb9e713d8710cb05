import type { Words } from '../words';

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Descrivi un problema o incolla un messaggio di errore',
      label: 'Descrivi un problema',
      addScreenshot: 'Aggiungi uno screenshot',
      send: 'Invia',
    },
    stop: {
      label: 'Interrompi',
      title: 'Interrompi (Esc)',
    },
    thinking: 'Sto pensando…',
    readouts: 'Letture',
  };
}
