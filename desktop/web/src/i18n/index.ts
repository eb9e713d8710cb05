// The screens' words: one tree per language, built for the system the screens run on, and the
// language in use (the program's, see ./start). Every word on screen comes from here.
import { useSyncExternalStore } from 'react';
import type { LanguageInfo } from '../lib/records';
import { platform, type Platform } from '../lib/env';
import { german } from './de';
import { english } from './en';
import { spanish } from './es';
import { french } from './fr';
import { italian } from './it';
import { numbersFor } from './numbers';
import { portuguese } from './pt';
import { LANGUAGES, type Language } from './types';
import type { Builder, Words } from './words';

export { LANGUAGES, type Language, type Size, type Span } from './types';
export type { Words } from './words';
export { isSingular } from './plural';

const BUILDERS: Record<Language, Builder> = {
  en: english,
  de: german,
  fr: french,
  es: spanish,
  it: italian,
  pt: portuguese,
};

// The module's state: the language in use, its tree for this page's system (built on first use,
// dropped when the language changes), and the screens that draw words.
let language: Language = 'en';
let tree: Words | null = null;
const listeners = new Set<() => void>();

// The current language's tree.
export function t(): Words {
  tree ??= BUILDERS[language](platform);
  return tree;
}

// Any language's tree, for the lists that name each language in itself.
export function wordsOf(which: Language, on: Platform = platform): Words {
  return which === language && on === platform ? t() : BUILDERS[which](on);
}

export function currentLanguage(): Language {
  return language;
}

// Switches the language: the page's `lang` follows (screen readers and the spelling checks read
// it) and every screen drawing words draws again. The language in use already changes nothing.
export function setLanguage(next: Language): void {
  if (next === language) {
    return;
  }
  language = next;
  tree = null;
  document.documentElement.lang = t().locale;
  for (const listener of [...listeners]) {
    listener();
  }
}

function subscribeWords(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The current tree, for a screen: it draws again whenever the language changes.
export function useWords(): Words {
  return useSyncExternalStore(subscribeWords, t);
}

// The entry of a table under a key that the program or the service sent, or nothing when the key
// is not the table's own (so `constructor` or `toString` find nothing).
export function pick<T extends object>(table: T, key: string): T[keyof T] | undefined {
  return Object.hasOwn(table, key) ? table[key as keyof T] : undefined;
}

// Numbers in the current language's way.
export function decimal(value: number): string {
  return numbersFor(t().locale).decimal(value);
}

export function oneDecimal(value: number): string {
  return numbersFor(t().locale).oneDecimal(value);
}

export function count(value: number): string {
  return numbersFor(t().locale).count(value);
}

function isLanguage(value: string): value is Language {
  return (LANGUAGES as readonly string[]).includes(value);
}

// The language of a tag, when the screens speak it: "de-CH" is German, "pt_BR" Portuguese.
export function ours(tag: string): Language | undefined {
  const primary = tag.split(/[-_]/, 1)[0]?.toLowerCase() ?? '';
  return isLanguage(primary) ? primary : undefined;
}

// The program's own rule: the choice when it names a language, else the first of the computer's
// languages (most preferred first) that the screens speak, else English.
export function resolveLanguage(choice: string, system: readonly string[]): Language {
  if (isLanguage(choice)) {
    return choice;
  }
  for (const tag of system) {
    const found = ours(tag);
    if (found !== undefined) {
      return found;
    }
  }
  return 'en';
}

// The language the screens speak for a `LanguageInfo`: one the program speaks but the screens
// lack is shown in English.
export function spokenIn(info: LanguageInfo): Language {
  return ours(info.language) ?? 'en';
}
