import { inShell, languageGet, onLanguage } from '../lib/core';
import { resolveLanguage, setLanguage, spokenIn } from './index';

// Sets the language before the page first draws. Inside the program: its `language_get`, then
// every `language` event for the page's life, so a change made in either window reaches both; a
// program that cannot say its language leaves the screens in English and is not asked again.
// In a plain browser: the address's `lang` (or "auto"), resolved against the browser's languages.
// Never rejects.
export async function startLanguage(): Promise<void> {
  if (!inShell) {
    const choice = new URLSearchParams(window.location.search).get('lang') ?? 'auto';
    setLanguage(resolveLanguage(choice, navigator.languages));
    return;
  }
  let info;
  try {
    info = await languageGet();
  } catch {
    return;
  }
  setLanguage(spokenIn(info));
  try {
    await onLanguage((next) => setLanguage(spokenIn(next)));
  } catch {
    // Without the event the page keeps the language it has.
  }
}
