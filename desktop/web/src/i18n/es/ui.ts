import type { Words } from '../words';

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Describe un problema o pega un mensaje de error',
      label: 'Describe un problema',
      addScreenshot: 'Añadir una captura de pantalla',
      send: 'Enviar',
    },
    stop: {
      label: 'Detener',
      title: 'Detener (Esc)',
    },
    thinking: 'Pensando…',
    readouts: 'Lecturas',
  };
}
