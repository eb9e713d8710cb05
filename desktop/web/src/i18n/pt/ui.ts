import type { Words } from '../words';

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Descreva um problema ou cole uma mensagem de erro',
      label: 'Descreva um problema',
      addScreenshot: 'Adicionar uma captura de tela',
      send: 'Enviar',
    },
    stop: {
      label: 'Parar',
      title: 'Parar (Esc)',
    },
    thinking: 'Pensando…',
    readouts: 'Leituras',
  };
}
