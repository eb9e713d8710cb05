import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `Was ist mit Ihrem ${n.device} los?`,
  };
}
