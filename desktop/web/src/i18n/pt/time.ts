import { numbersFor } from '../numbers';
import type { Span } from '../types';
import type { Words } from '../words';

const { count } = numbersFor('pt-BR');

export function time(): Words['time'] {
  return {
    ago: (span: Span) => {
      switch (span.unit) {
        case 'now':
          return 'agora mesmo';
        case 'minutes':
          return `há ${count(span.n)} min`;
        case 'hours':
          return `há ${count(span.n)} h`;
        case 'days':
          return span.n === 1 ? 'ontem' : `há ${count(span.n)} dias`;
      }
    },
  };
}
