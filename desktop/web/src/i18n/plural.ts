import type { Language } from './types';

// Whether a count takes the singular: exactly 1 in every language, and 0 as well in French.
export function isSingular(language: Language, n: number): boolean {
  return n === 1 || (language === 'fr' && n === 0);
}
