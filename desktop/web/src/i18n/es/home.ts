import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `¿Qué le pasa a tu ${n.device}?`,
  };
}
