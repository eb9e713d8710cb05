import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `Qu'est-ce qui ne va pas avec votre ${n.device}\u00a0?`,
  };
}
