import { numbersFor } from '../numbers';
import type { Span } from '../types';
import type { Words } from '../words';

const { count } = numbersFor('fr-FR');

export function time(): Words['time'] {
  return {
    ago: (span: Span) => {
      switch (span.unit) {
        case 'now':
          return "à l'instant";
        case 'minutes':
          return `il y a ${count(span.n)} min`;
        case 'hours':
          return `il y a ${count(span.n)} h`;
        case 'days':
          return span.n === 1 ? 'hier' : `il y a ${count(span.n)} jours`;
      }
    },
  };
}
