import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { free, percentArticle } from './it/grammar';
import {
  count,
  currentLanguage,
  decimal,
  isSingular,
  LANGUAGES,
  oneDecimal,
  ours,
  pick,
  resolveLanguage,
  setLanguage,
  spokenIn,
  t,
  useWords,
  wordsOf,
  type Language,
} from './index';

afterEach(() => {
  setLanguage('en');
  document.documentElement.lang = 'en';
});

describe('pick', () => {
  const table = { dropped: 'The connection to the server dropped.', timeout: 'The server did not answer in time.' };
  it.each([
    ['an own key', 'dropped', table.dropped],
    ['a key the table lacks', 'crashed', undefined],
    ['a prototype key', 'constructor', undefined],
    ['another prototype key', 'toString', undefined],
    ['the prototype itself', '__proto__', undefined],
  ])('%s', (_, key, found) => {
    expect(pick(table, key)).toBe(found);
  });
});

describe('languages of tags and choices', () => {
  it.each([
    ['de-CH', 'de'],
    ['pt_BR', 'pt'],
    ['FR', 'fr'],
    ['it', 'it'],
    ['nl-NL', undefined],
    ['english', undefined],
    ['', undefined],
  ])('ours(%j)', (tag, language) => {
    expect(ours(tag)).toBe(language);
  });

  it.each([
    ['auto', ['en-GB', 'de-DE'], 'en'],
    ['auto', ['nl-NL', 'pt-BR'], 'pt'],
    ['fr', ['de-DE', 'en-US'], 'fr'],
    ['auto', ['nl'], 'en'],
    ['auto', [], 'en'],
    // Only an exact code is a choice; anything else follows the computer.
    ['DE', ['es-ES'], 'es'],
    ['xx', [], 'en'],
  ])('resolveLanguage(%j, %j)', (choice, system, language) => {
    expect(resolveLanguage(choice, system)).toBe(language);
  });

  it.each([
    ['de', 'de'],
    ['pt-BR', 'pt'],
    // A language the program speaks but the screens lack is shown in English.
    ['nl', 'en'],
  ])('spokenIn a LanguageInfo whose language is %j', (language, spoken) => {
    expect(spokenIn({ choice: 'auto', system: [], language })).toBe(spoken);
  });
});

describe('numbers per language', () => {
  // value, decimal, oneDecimal, count, in each language.
  const rows: [Language, number, string, string, number, string][] = [
    ['en', 2.25, '2.3', '2.3', 1012, '1,012'],
    ['en', 182, '182', '182.0', 1012345, '1,012,345'],
    ['en', 2, '2', '2.0', 0, '0'],
    ['en', -0.04, '0', '0.0', -3, '-3'],
    ['de', 2.25, '2,3', '2,3', 1012, '1.012'],
    ['fr', 3.2, '3,2', '3,2', 1012, '1\u202f012'],
    // Spanish groups from five digits on.
    ['es', 9.96, '10', '10,0', 1012, '1012'],
    ['es', 0.5, '0,5', '0,5', 10120, '10.120'],
    // So does Italian.
    ['it', 2.6, '2,6', '2,6', 12345, '12.345'],
    ['pt', 1234.56, '1234,6', '1234,6', 1012, '1.012'],
  ];
  it.each(rows)('%s: %d', (language, value, dec, one, whole, grouped) => {
    setLanguage(language);
    expect(decimal(value)).toBe(dec);
    expect(oneDecimal(value)).toBe(one);
    expect(count(whole)).toBe(grouped);
  });
});

describe('plurals and relative times per language', () => {
  it.each([
    ['en', [false, true, false]],
    ['de', [false, true, false]],
    ['fr', [true, true, false]],
    ['es', [false, true, false]],
    ['it', [false, true, false]],
    ['pt', [false, true, false]],
  ] as const)('%s takes the singular for 0, 1, 2: %j', (language, singular) => {
    expect([0, 1, 2].map((n) => isSingular(language, n))).toEqual(singular);
  });

  it.each([
    ['en', 'just now', '1 min ago', '5 h ago', 'yesterday', '1,200 days ago'],
    ['de', 'gerade eben', 'vor 1 Min.', 'vor 5 Std.', 'gestern', 'vor 1.200 Tagen'],
    ['fr', "à l'instant", 'il y a 1 min', 'il y a 5 h', 'hier', 'il y a 1\u202f200 jours'],
    ['es', 'ahora mismo', 'hace 1 min', 'hace 5 h', 'ayer', 'hace 1200 días'],
    ['it', 'proprio ora', '1 min fa', '5 h fa', 'ieri', '1200 giorni fa'],
    ['pt', 'agora mesmo', 'há 1 min', 'há 5 h', 'ontem', 'há 1.200 dias'],
  ] as const)('%s', (language, now, minute, hours, yesterday, days) => {
    const { ago } = wordsOf(language, 'windows').time;
    expect([
      ago({ unit: 'now' }),
      ago({ unit: 'minutes', n: 1 }),
      ago({ unit: 'hours', n: 5 }),
      ago({ unit: 'days', n: 1 }),
      ago({ unit: 'days', n: 1200 }),
    ]).toEqual([now, minute, hours, yesterday, days]);
  });

  it.each([
    [1, "l'"],
    [8, "l'"],
    [11, "l'"],
    [80, "l'"],
    [85, "l'"],
    [89, "l'"],
    [2, 'il '],
    [18, 'il '],
    [79, 'il '],
    [90, 'il '],
    [100, 'il '],
  ])('Italian writes the article before %d%% as %j', (n, article) => {
    expect(percentArticle(n)).toBe(article);
  });

  it.each([
    [1, 'libero'],
    [2, 'liberi'],
    [0.5, 'liberi'],
    [182, 'liberi'],
  ])('Italian free space agrees with %d GB', (size, word) => {
    expect(free(size)).toBe(word);
  });
});

describe('the trees', () => {
  it.each([
    ['en', 'en-US', 'English'],
    ['de', 'de-DE', 'Deutsch'],
    ['fr', 'fr-FR', 'Français'],
    ['es', 'es-ES', 'Español'],
    ['it', 'it-IT', 'Italiano'],
    ['pt', 'pt-BR', 'Português (Brasil)'],
  ] as const)('%s is %s, named %s in itself', (language, locale, name) => {
    expect(wordsOf(language).locale).toBe(locale);
    expect(wordsOf(language).name).toBe(name);
  });

  it('speaks of the PC on Windows in each language', () => {
    const names = LANGUAGES.map((language) => wordsOf(language, 'windows').device.name);
    expect(names).toEqual(['PC', 'PC', 'PC', 'equipo', 'PC', 'PC']);
    expect(LANGUAGES.map((language) => wordsOf(language, 'windows').device.system)).toEqual(
      LANGUAGES.map(() => 'Windows'),
    );
    expect(wordsOf('en', 'macos').device.name).toBe('Mac');
  });

  it.each([
    ['en', ['Settings', 'System Settings', 'System Preferences', 'Control Panel']],
    ['de', ['Einstellungen', 'Systemeinstellungen', 'Systemeinstellungen', 'Control Panel']],
    ['fr', ['Paramètres', 'Réglages Système', 'Préférences Système', 'Control Panel']],
    ['es', ['Configuración', 'Ajustes del Sistema', 'Preferencias del Sistema', 'Control Panel']],
    ['it', ['Impostazioni', 'Impostazioni di Sistema', 'Preferenze di Sistema', 'Control Panel']],
    ['pt', ['Configurações', 'Ajustes do Sistema', 'Preferências do Sistema', 'Control Panel']],
  ] as const)('%s names the settings app', (language, names) => {
    const { settingsApp } = wordsOf(language).device;
    expect(['Settings', 'System Settings', 'System Preferences', 'Control Panel'].map(settingsApp)).toEqual(names);
    // Only the table's own names translate.
    expect(settingsApp('constructor')).toBe('constructor');
  });

  it('keeps the English texts as the program writes them', () => {
    const en = wordsOf('en', 'windows');
    expect(en.common.updateFailedShort).toBe("The update didn't work. Try again in a few minutes.");
    expect(en.common.updateFailedLong).toBe(
      "The update didn't work. Try again in a few minutes, or download Mendly again from https://mendly.example.",
    );
    expect(en.ui.thinking).toBe('Thinking…');
    expect(en.settings.language.automatic('Deutsch')).toBe('Automatic (Deutsch)');
    expect(en.sizes.gb('3.2')).toBe('3.2 GB');
    expect(en.sizes.percent('85')).toBe('85%');
  });

  it('sets a no-break space before a German ellipsis that follows words', () => {
    const de = wordsOf('de', 'windows');
    for (const text of [de.common.trying, de.common.checking, de.common.connecting, de.ui.thinking]) {
      expect(text).toMatch(/[^\s]\u00a0…$/);
    }
    expect(de.common.trying).toBe('Wird versucht\u00a0…');
  });
});

describe('the language in use', () => {
  function Words() {
    const w = useWords();
    return <p>{w.ui.bar.send}</p>;
  }

  it('switches the page’s lang and every screen drawing words', () => {
    render(<Words />);
    expect(screen.getByText('Send')).toBeTruthy();
    act(() => setLanguage('de'));
    expect(currentLanguage()).toBe('de');
    expect(document.documentElement.lang).toBe('de-DE');
    expect(screen.getByText('Senden')).toBeTruthy();
    expect(t().ui.bar.send).toBe('Senden');
  });

  it('changes nothing for the language already in use', () => {
    let draws = 0;
    function Counting() {
      draws += 1;
      return <Words />;
    }
    render(<Counting />);
    const before = draws;
    const tree = t();
    act(() => setLanguage('en'));
    expect(draws).toBe(before);
    expect(t()).toBe(tree);
    // The page keeps its own "en".
    expect(document.documentElement.lang).toBe('en');
  });
});
