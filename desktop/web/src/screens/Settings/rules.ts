// The Settings screen's rules that need no screen: the permission groups in their order, the
// words of History's rows and pills, the deletion warning's Apple clauses, and the Updates tab's
// check states and details lines.
import { pick, t } from '../../i18n';
import { errorText } from '../../lib/core';
import { functionTitle } from '../../lib/cards';
import {
  PERMISSION_GROUPS,
  type ActivityEntry,
  type CatalogInUse,
  type IdentitiesInfo,
  type PermissionGroup,
  type UiStatus,
  type UpdateInfo,
} from '../../lib/records';

export interface GroupRow {
  id: PermissionGroup;
  label: string;
  example: string;
}

// The groups in the order the Permissions tab shows them, in the language in use.
export function permissionGroups(): GroupRow[] {
  const { groups } = t().settings;
  return PERMISSION_GROUPS.map((id) => ({ id, ...groups[id] }));
}

export type HistoryTone = 'done' | 'neutral' | 'warn';

export interface HistoryPill {
  tone: HistoryTone;
  label: string;
}

// A row's title: its function's title in the language in use, "Undid: …" for an undo; the
// program's own title for a row without a function the screens know.
export function activityTitle(entry: Pick<ActivityEntry, 'kind' | 'function' | 'title'>): string {
  const known = functionTitle(entry.function, '');
  if (known === '') {
    return entry.title;
  }
  return entry.kind === 'undo' ? t().settings.history.undid(known) : known;
}

const OUTCOME_TONES: Record<string, HistoryTone> = {
  ok: 'done',
  undone: 'neutral',
  denied: 'neutral',
  error: 'warn',
  timeout: 'warn',
};

// The outcome word of an activity row; a status the screens do not know shows as it is.
export function activityPill(status: string): HistoryPill {
  const label = pick(t().settings.history.outcomes, status);
  return label === undefined ? { tone: 'neutral', label: status } : { tone: OUTCOME_TONES[status] ?? 'neutral', label };
}

// The word of a kept conversation, by its last problem's status; one still open is unfinished.
export function conversationPill(status: string): HistoryPill {
  const words = t().settings.history;
  const label = pick(words.statuses, status);
  if (label === undefined) {
    return { tone: 'neutral', label: words.unfinished };
  }
  return { tone: status === 'fixed' ? 'done' : status === 'not_fixed' ? 'warn' : 'neutral', label };
}

// Undo shows for a change that went through and can still be taken back.
export function canUndo(entry: Pick<ActivityEntry, 'status' | 'undo_id'>): entry is { status: 'ok'; undo_id: number } {
  return entry.status === 'ok' && typeof entry.undo_id === 'number';
}

// Which Apple clause the deletion warning carries: one while the ways to sign in are unknown,
// the other when an Apple account is linked.
export function appleClause(info: IdentitiesInfo | null): 'linked' | 'none' | 'unknown' {
  if (info === null) {
    return 'unknown';
  }
  return info.identities.some((identity) => identity.provider === 'apple') ? 'linked' : 'none';
}

export function deletionWarning(info: IdentitiesInfo | null): string {
  return t().settings.account.deleteWarning(appleClause(info));
}

// Where the Updates tab's own check for a newer version stands.
export type CheckState =
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'latest' }
  | { state: 'available'; update: UpdateInfo }
  | { state: 'error'; message: string };

// The state an answer of `update_check` leaves: none is the newest version, a failure its text.
export function checkAnswered(answer: PromiseSettledResult<UpdateInfo | null>): CheckState {
  if (answer.status === 'rejected') {
    return { state: 'error', message: errorText(answer.reason) };
  }
  return answer.value === null ? { state: 'latest' } : { state: 'available', update: answer.value };
}

// An update's notes as the row shows them: a text with something in it, else nothing.
export function updateNotes(update: UpdateInfo): string | null {
  return typeof update.notes === 'string' && update.notes.trim() !== '' ? update.notes : null;
}

// The details' screens line: the package in use and one waiting for the next restart.
export function screensLine(status: UiStatus): string {
  return t().settings.updates.screens(status.active === 'built-in' ? null : status.active, status.pending ?? null);
}

// The details' functions line: the catalog in use, one waiting for the next restart, and a
// newer one this version of the app was too old to take.
export function functionsLine(status: CatalogInUse): string {
  return t().settings.updates.functions({
    version: status.version,
    count: status.functions,
    downloaded: status.source === 'downloaded',
    pending: status.pending ?? null,
    refused: status.last?.state === 'refused' ? status.last.version : null,
  });
}
