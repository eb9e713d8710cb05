import { numbersFor } from '../numbers';
import type { Span } from '../types';

const { count } = numbersFor('en-US');

export function time() {
  return {
    ago: (span: Span): string => {
      switch (span.unit) {
        case 'now':
          return 'just now';
        case 'minutes':
          return `${count(span.n)} min ago`;
        case 'hours':
          return `${count(span.n)} h ago`;
        case 'days':
          return span.n === 1 ? 'yesterday' : `${count(span.n)} days ago`;
      }
    },
  };
}
