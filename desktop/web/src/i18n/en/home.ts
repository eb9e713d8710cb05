import type { Nouns } from './device';

export function home(n: Nouns) {
  return {
    ask: `What's wrong with your ${n.device}?`,
  };
}
