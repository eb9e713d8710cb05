import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage, type Language } from '../../i18n';
import { lowerFirst } from '../../i18n/case';
import type { ActivityEntry, IdentitiesInfo, Identity } from '../../lib/records';
import { activityPill, activityTitle, canUndo, conversationPill, deletionWarning, permissionGroups } from '.';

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
    ['en', entry('undo', 'network.wifi_power_cycle', 'Undid: x'), 'Undid: turn Wi-Fi off and on'],
    // A function newer than the screens, or none: the program's own title.
    ['en', entry('undo', 'printer.teleport', 'Undid: Teleport the printer'), 'Undid: Teleport the printer'],
    ['en', entry('note', null, 'Cleaned the holding folder'), 'Cleaned the holding folder'],
    ['en', entry('undo', 'toString', 'Undid: something'), 'Undid: something'],
    // German keeps its nouns capitalised; French lowers the verb.
    ['de', entry('undo', 'printer.resume', 'Undid: Resume the printer'), 'Rückgängig gemacht: Drucker fortsetzen'],
    ['fr', entry('undo', 'printer.resume', 'Undid: Resume the printer'), "Annulé\u00a0: reprendre l'imprimante"],
  ])('%s %j reads %j', (language, given, title) => {
    setLanguage(language);
    expect(activityTitle(given)).toBe(title);
  });

  it.each([
    ['Resume the printer', 'resume the printer'],
    ['Turn Wi-Fi off and on', 'turn Wi-Fi off and on'],
    ['DNS test', 'DNS test'],
    ['', ''],
  ])('lowerFirst(%j) is %j', (title, lowered) => {
    expect(lowerFirst(title)).toBe(lowered);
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
