import { numbersFor } from '../numbers';
import type { Span } from '../types';
import type { Words } from '../words';

const { count } = numbersFor('it-IT');

export function time(): Words['time'] {
  return {
    ago: (span: Span) => {
      switch (span.unit) {
        case 'now':
          return 'proprio ora';
        case 'minutes':
          return `${count(span.n)} min fa`;
        case 'hours':
          return `${count(span.n)} h fa`;
        case 'days':
          return span.n === 1 ? 'ieri' : `${count(span.n)} giorni fa`;
      }
    },
  };
}
