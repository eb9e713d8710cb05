import { numbersFor } from '../numbers';
import type { Span } from '../types';
import type { Words } from '../words';

const { count } = numbersFor('de-DE');

export function time(): Words['time'] {
  return {
    ago: (span: Span) => {
      switch (span.unit) {
        case 'now':
          return 'gerade eben';
        case 'minutes':
          return `vor ${count(span.n)} Min.`;
        case 'hours':
          return `vor ${count(span.n)} Std.`;
        case 'days':
          return span.n === 1 ? 'gestern' : `vor ${count(span.n)} Tagen`;
      }
    },
  };
}
