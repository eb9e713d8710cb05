import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage, type Language } from '../../i18n';
import type { ActivityEntry, CatalogInUse, IdentitiesInfo, Identity, UiStatus } from '../../lib/records';
import {
  activityPill,
  activityTitle,
  canUndo,
  checkAnswered,
  conversationPill,
  deletionWarning,
  functionsLine,
  permissionGroups,
  screensLine,
} from '.';

afterEach(() => {
  setLanguage('en');
});

const entry = (kind: ActivityEntry['kind'], fn: string | null, title: string) => ({ kind, function: fn, title });

describe('permissionGroups', () => {
  it('lists the eight groups in the screen order with their words', () => {
    const groups = permissionGroups();
    expect(groups.map((group) => group.id)).toEqual(['printer', 'network', 'power', 'cleanup', 'apps', 'devices', 'system', 'settings']);
    expect(groups[0]).toEqual({
      id: 'printer',
      label: 'Printer and scanner',
      example: 'resume a printer, cancel stuck jobs, restart printing',
    });
    expect(groups[7]?.label).toBe('Other PC settings');
  });
});

describe('history titles', () => {
  it.each<[Language, ReturnType<typeof entry>, string]>([
    ['en', entry('undo', 'printer.resume', 'Undid: Resume the printer'), 'Undid: resume the printer'],
    ['en', entry('action', 'printer.resume', 'Resume the printer'), 'Resume the printer'],
    // The whole title in lower case, as the program's own undo line has it.
    ['en', entry('undo', 'network.wifi_power_cycle', 'Undid: x'), 'Undid: turn wi-fi off and on'],
    ['en', entry('undo', 'network.set_dns', 'Undid: x'), 'Undid: change dns servers'],
    // A function newer than the screens, or none: the program's own title.
    ['en', entry('undo', 'printer.teleport', 'Undid: Teleport the printer'), 'Undid: Teleport the printer'],
    ['en', entry('note', null, 'Cleaned the holding folder'), 'Cleaned the holding folder'],
    ['en', entry('undo', 'toString', 'Undid: something'), 'Undid: something'],
    // German keeps its nouns capitalised; the other languages lower the whole title.
    ['de', entry('undo', 'printer.resume', 'Undid: Resume the printer'), 'Rückgängig gemacht: Drucker fortsetzen'],
    ['fr', entry('undo', 'printer.resume', 'Undid: Resume the printer'), "Annulé\u00a0: reprendre l'imprimante"],
    ['fr', entry('undo', 'network.forget_wifi', 'Undid: x'), 'Annulé\u00a0: oublier un réseau wi-fi'],
    ['es', entry('undo', 'network.set_dns', 'Undid: x'), 'Deshecho: cambiar los servidores dns'],
    ['it', entry('undo', 'network.wifi_power_cycle', 'Undid: x'), 'Annullato: spegni e riaccendi il wi-fi'],
    ['pt', entry('undo', 'network.forget_wifi', 'Undid: x'), 'Desfeito: esquecer uma rede wi-fi'],
  ])('%s %j reads %j', (language, given, title) => {
    setLanguage(language);
    expect(activityTitle(given)).toBe(title);
  });
});

describe('history pills', () => {
  it.each([
    ['ok', 'done', 'Done'],
    ['undone', 'neutral', 'Undone'],
    ['denied', 'neutral', 'You said no'],
    ['error', 'warn', "Didn't work"],
    ['timeout', 'warn', 'Took too long'],
    ['skipped', 'neutral', 'skipped'],
    ['constructor', 'neutral', 'constructor'],
  ])('an activity row %j: %s %j', (status, tone, label) => {
    expect(activityPill(status)).toEqual({ tone, label });
  });

  it.each([
    ['fixed', 'done', 'Fixed'],
    ['not_fixed', 'warn', 'Not fixed'],
    ['refused', 'neutral', 'Ended'],
    ['ended', 'neutral', 'Ended'],
    ['diagnosing', 'neutral', 'Unfinished'],
    ['waiting_for_user', 'neutral', 'Unfinished'],
  ])('a conversation %j: %s %j', (status, tone, label) => {
    expect(conversationPill(status)).toEqual({ tone, label });
  });

  it.each<[Pick<ActivityEntry, 'status' | 'undo_id'>, boolean]>([
    [{ status: 'ok', undo_id: 4 }, true],
    [{ status: 'ok', undo_id: 0 }, true],
    [{ status: 'ok', undo_id: null }, false],
    [{ status: 'ok' }, false],
    [{ status: 'error', undo_id: 4 }, false],
    [{ status: 'undone', undo_id: null }, false],
  ])('Undo for %j: %s', (given, shown) => {
    expect(canUndo(given)).toBe(shown);
  });
});

describe('the deletion warning', () => {
  const way = (provider: Identity['provider']): Identity => ({ id: provider, provider, email: null, private_relay: false });
  const info = (...ways: Identity[]): IdentitiesInfo => ({
    email: { address: 'ana@example.com', codes_reach: true, private_relay: false },
    identities: ways,
  });
  const base =
    'This deletes your account, your devices and your problem records on the server, and the history and alias map on this PC';
  it.each<[string, IdentitiesInfo | null, string]>([
    ['without Apple', info(way('google')), `${base}. It cannot be undone.`],
    ['with Apple linked', info(way('google'), way('apple')), `${base}, and ends Mendly's connection to your Apple Account. It cannot be undone.`],
    [
      'while the ways are unknown',
      null,
      `${base}. It cannot be undone. If you signed in with Apple, it also ends Mendly's connection to your Apple Account.`,
    ],
  ])('%s', (_, given, warning) => {
    expect(deletionWarning(given)).toBe(warning);
  });
});

describe('the Updates details', () => {
  const SCREENS_END = '. New screens arrive on their own; the app checks a few times a day.';
  const FUNCTIONS_END = '. New functions arrive on their own when the server has them.';

  it.each<[string, UiStatus, string]>([
    ['the built-in screens', { active: 'built-in', pending: null }, 'Screens: built into this version'],
    ['a package in use', { active: '0.4.6', pending: null }, 'Screens: package 0.4.6'],
    [
      'a package pending',
      { active: '0.4.6', pending: '0.4.7' },
      'Screens: package 0.4.6 · package 0.4.7 is downloaded and will be used after the next restart',
    ],
  ])('%s', (_, status, start) => {
    expect(screensLine(status)).toBe(start + SCREENS_END);
  });

  const catalog = (over: Partial<CatalogInUse>): CatalogInUse => ({
    version: '2026.11.1',
    functions: 41,
    signed_by: 'dev',
    source: 'built-in',
    pending: null,
    last: null,
    ...over,
  });

  it.each<[string, CatalogInUse, string]>([
    ['the built-in catalog', catalog({}), 'Functions: catalog 2026.11.1 (41 functions, built into this version)'],
    [
      'a downloaded catalog',
      catalog({ version: '2026.12.2', functions: 1_204, source: 'downloaded', last: { state: 'downloaded', version: '2026.12.2' } }),
      'Functions: catalog 2026.12.2 (1,204 functions, downloaded from the server)',
    ],
    [
      'one catalog pending',
      catalog({ functions: 1, pending: '2026.12.2' }),
      'Functions: catalog 2026.11.1 (1 function, built into this version) · catalog 2026.12.2 is downloaded and will be used after the next restart',
    ],
    [
      'a refused catalog',
      catalog({ last: { state: 'refused', version: '2027.1.0', reason: 'needs app 0.5.0' } }),
      'Functions: catalog 2026.11.1 (41 functions, built into this version) · catalog 2027.1.0 needs a newer app',
    ],
    // A check that failed says nothing of a version.
    ['a failed check', catalog({ last: { state: 'failed', version: '2027.1.0', reason: 'timed out' } }), 'Functions: catalog 2026.11.1 (41 functions, built into this version)'],
    [
      'no catalog at all',
      catalog({ version: 'none', functions: 0, source: 'none' }),
      'Functions: catalog none (0 functions, built into this version)',
    ],
  ])('%s', (_, status, start) => {
    expect(functionsLine(status)).toBe(start + FUNCTIONS_END);
  });

  it('reads both lines in the language in use', () => {
    setLanguage('fr');
    expect(functionsLine(catalog({ last: { state: 'refused', version: '2027.1.0' } }))).toBe(
      "Fonctions\u00a0: catalogue 2026.11.1 (41 fonctions, intégré à cette version) · le catalogue 2027.1.0 demande une version plus récente de l'application. Les nouvelles fonctions arrivent d'elles-mêmes dès que le serveur les propose.",
    );
    setLanguage('pt');
    expect(screensLine({ active: 'built-in', pending: null })).toBe(
      'Telas: integradas a esta versão. Telas novas chegam sozinhas; o app verifica algumas vezes por dia.',
    );
  });
});

describe('checkAnswered', () => {
  it.each<[string, PromiseSettledResult<{ version: string; notes: string | null; date: string | null } | null>, ReturnType<typeof checkAnswered>]>([
    ['none', { status: 'fulfilled', value: null }, { state: 'latest' }],
    [
      'an update',
      { status: 'fulfilled', value: { version: '0.5.0', notes: null, date: null } },
      { state: 'available', update: { version: '0.5.0', notes: null, date: null } },
    ],
    ['a failure', { status: 'rejected', reason: 'no update endpoint is configured' }, { state: 'error', message: 'no update endpoint is configured' }],
  ])('%s', (_, answer, state) => {
    expect(checkAnswered(answer)).toEqual(state);
  });
});
