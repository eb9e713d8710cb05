// Words for function calls: their titles by catalog id, the approval card's pills and body, the
// line under a blocked call, and the words of a card that opens a page of the settings app.
// Every word comes from the language in use at each call; the catalog stays English.
import { pick, t, type Words } from '../../i18n';
import type { PillTone } from '../../ui/Pill';
import type { SettingsApp } from '../env';
import type { CallEntry } from '../records';

export type SettingsPage = keyof Words['cards']['settingsPages'];
type OlderKey = keyof Words['cards']['olderPages'];

// Names that older versions of the settings app gave a page: the page, the last version that
// uses the name and the name's key, in the order they are looked up.
export const OLDER_TITLES: readonly (readonly [SettingsPage, number, OlderKey])[] = [
  ['wifi', 12, 'wifi12'],
  ['login_items', 12, 'loginItems12'],
  ['appearance', 12, 'appearance12'],
  ['lock_screen', 12, 'lockScreen12'],
  ['notifications', 12, 'notifications12'],
  ['wallpaper', 12, 'wallpaper12'],
  ['desktop_dock', 12, 'dock12'],
  ['control_center', 12, 'dock12'],
  ['login_items', 14, 'loginItems14'],
  ['control_center', 15, 'controlCenter15'],
];

// The title of a function in the language in use, or the program's own (the catalog's English,
// for a function newer than the screens). Only the table's own keys count: `toString` is not a
// function of the catalog.
export function functionTitle(id: string | null | undefined, fallback: string): string {
  if (typeof id !== 'string') {
    return fallback;
  }
  return pick(t().functions, id) ?? fallback;
}

export interface ApprovalPill {
  tone: PillTone;
  label: string;
}

// The risk first, then whether the change can be taken back, then the administrator rights.
export function approvalPills(call: Pick<CallEntry, 'risk' | 'undo' | 'needs_admin'>): ApprovalPill[] {
  const w = t();
  const pills: ApprovalPill[] = [];
  switch (call.risk) {
    case 'high':
      pills.push({ tone: 'warn', label: w.cards.pills.risky });
      break;
    case 'medium':
      pills.push({ tone: 'neutral', label: w.cards.pills.medium });
      break;
    default:
      pills.push({ tone: 'safe', label: w.cards.pills.safe });
      break;
  }
  if (call.undo !== undefined && call.undo !== null) {
    pills.push(
      call.undo.strategy === 'none'
        ? { tone: 'warn', label: w.cards.pills.cantRestore }
        : { tone: 'safe', label: w.cards.pills.canUndo },
    );
  }
  if (call.needs_admin) {
    pills.push({ tone: 'neutral', label: w.device.adminPill });
  }
  return pills;
}

// The service's reason when it gave one, else the catalog's one-line summary.
export function approvalBody(call: Pick<CallEntry, 'why' | 'summary'>): string {
  return typeof call.why === 'string' && call.why !== '' ? call.why : call.summary;
}

// The line under a call the service blocked. The reasons it may give all read the same for now;
// the reason is taken so that a reason of its own can get its own words.
export function blockedText(reason?: string | null): string {
  const w = t().cards.blocked;
  return (typeof reason === 'string' ? pick(w, reason) : undefined) ?? w.other;
}

export function settingsPageTitles(): Words['cards']['settingsPages'] {
  return t().cards.settingsPages;
}

// A page's title for a version of the settings app: the first older name still in use at that
// version, else the newest one; nothing for a page the table does not have.
export function settingsPageTitle(page: string, version: number | null = null): string | undefined {
  const titles = settingsPageTitles();
  const newest = pick(titles, page);
  if (newest === undefined) {
    return undefined;
  }
  if (version !== null) {
    for (const [older, last, key] of OLDER_TITLES) {
      if (older === page && version <= last) {
        return t().cards.olderPages[key];
      }
    }
  }
  return newest;
}

export interface SettingsCardWords {
  eyebrow: string;
  title: string;
  button: string;
}

export function settingsCard(page: string, app: SettingsApp): SettingsCardWords {
  const w = t();
  const name = w.device.settingsApp(app.name);
  const opens = page === 'storage' && app.macosMajor !== null && app.macosMajor <= 12 ? w.cards.storageManagement : name;
  return {
    eyebrow: opens,
    title: settingsPageTitle(page, app.macosMajor) ?? w.cards.openApp(name),
    button: w.cards.openApp(opens),
  };
}
