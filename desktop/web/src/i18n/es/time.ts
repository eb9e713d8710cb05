import { numbersFor } from '../numbers';
import type { Span } from '../types';
import type { Words } from '../words';

const { count } = numbersFor('es-ES');

export function time(): Words['time'] {
  return {
    ago: (span: Span) => {
      switch (span.unit) {
        case 'now':
          return 'ahora mismo';
        case 'minutes':
          return `hace ${count(span.n)} min`;
        case 'hours':
          return `hace ${count(span.n)} h`;
        case 'days':
          return span.n === 1 ? 'ayer' : `hace ${count(span.n)} días`;
      }
    },
  };
}
