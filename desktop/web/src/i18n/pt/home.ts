import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `O que há de errado com o seu ${n.device}?`,
  };
}
