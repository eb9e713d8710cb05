import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LanguageInfo } from '../lib/records';
import { installBridge, rejectWith, type FakeBridge } from '../test/bridge';

const info = (choice: string, language: string, system: string[] = []): LanguageInfo => ({ choice, system, language });

// Fresh modules per test: whether the page is inside the program is read once at load.
async function load() {
  vi.resetModules();
  const i18n = await import('./index');
  const { startLanguage } = await import('./start');
  return { ...i18n, startLanguage };
}

beforeEach(() => {
  document.documentElement.lang = 'en';
});

afterEach(() => {
  delete window.__MENDLY_BRIDGE__;
  window.history.replaceState(null, '', '/');
});

describe('inside the program', () => {
  let bridge: FakeBridge;

  it('speaks the program’s language and follows every change made in any window', async () => {
    bridge = installBridge((cmd) => (cmd === 'language_get' ? info('auto', 'de-DE', ['de-DE']) : null));
    const { startLanguage, currentLanguage } = await load();
    await startLanguage();
    expect(currentLanguage()).toBe('de');
    expect(document.documentElement.lang).toBe('de-DE');
    bridge.emit('language', info('fr', 'fr'));
    expect(document.documentElement.lang).toBe('fr-FR');
    // A language the screens lack is shown in English.
    bridge.emit('language', info('auto', 'nl'));
    expect(currentLanguage()).toBe('en');
    expect(document.documentElement.lang).toBe('en-US');
  });

  it('leaves the screens in English and listens to nothing when the program cannot say', async () => {
    bridge = installBridge(() => rejectWith('Command language_get not found'));
    const { startLanguage, currentLanguage } = await load();
    await expect(startLanguage()).resolves.toBeUndefined();
    expect(currentLanguage()).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(bridge.listened).toEqual([]);
  });

  it('keeps the page’s own "en" when the program speaks English', async () => {
    bridge = installBridge(() => info('en', 'en'));
    const { startLanguage } = await load();
    await startLanguage();
    expect(document.documentElement.lang).toBe('en');
    expect(bridge.calls.map((call) => call.cmd)).toEqual(['language_get']);
  });
});

describe('in a plain browser', () => {
  it.each([
    ['?lang=it', ['de-DE'], 'it'],
    ['?lang=auto', ['pt-BR', 'en-US'], 'pt'],
    ['', ['es-MX'], 'es'],
    ['?lang=xx', ['nl-NL'], 'en'],
  ])('the address %j with browser languages %j speaks %s', async (query, languages, spoken) => {
    window.history.replaceState(null, '', `/${query}`);
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
    const { startLanguage, currentLanguage } = await load();
    await startLanguage();
    expect(currentLanguage()).toBe(spoken);
  });
});
