import type { Words } from '../words';
import { ELLIPSIS } from './ellipsis';

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Beschreiben Sie ein Problem, oder fügen Sie eine Fehlermeldung ein',
      label: 'Problem beschreiben',
      addScreenshot: 'Screenshot hinzufügen',
      send: 'Senden',
    },
    stop: {
      label: 'Stopp',
      title: 'Stopp (Esc)',
    },
    thinking: `Denkt nach${ELLIPSIS}`,
    readouts: 'Messwerte',
  };
}
