// The stop line's words and the undo progress that the stop line and the result card share.
import { pick, t } from '../../i18n';
import { errorText } from '../core';
import type { CallEntry, Entry, FunctionOutcome, UserEventKind } from '../records';

// What the user must keep in mind while a change of this function runs on, if anything.
export function keepInMindOf(fn: string | undefined): string | undefined {
  return fn === undefined ? undefined : pick(t().conversation.keepInMind, fn);
}

// A change row of a stopped turn, worded from the change itself in the language in use.
export function stopChangeText(title: string, call: CallEntry | undefined, runsOn: boolean): string {
  const w = t().conversation;
  if (!runsOn) {
    return w.finishedBeforeStop(title);
  }
  const keep = keepInMindOf(call?.function);
  return keep === undefined ? w.stillRunning(title) : w.stillRunningKeep(title, keep);
}

export function stoppingText(finishing: CallEntry | undefined): string {
  const w = t().conversation;
  const keep = keepInMindOf(finishing?.function);
  return keep === undefined ? w.stopping : w.stoppingKeep(keep);
}

function calls(entries: readonly Entry[]): CallEntry[] {
  return entries.filter((entry): entry is CallEntry => entry.kind === 'call');
}

// The change that finishes after a Stop: the last action still running.
export function finishingCall(entries: readonly Entry[]): CallEntry | undefined {
  return calls(entries).findLast((call) => call.function_kind === 'action' && call.phase === 'running');
}

// The change a fixed problem's result card offers to undo: the newest that went through and can be.
export function newestUndoable(entries: readonly Entry[]): CallEntry | undefined {
  return calls(entries).findLast((call) => call.phase === 'ok' && typeof call.undo_id === 'number');
}

export type UndoState = 'none' | 'available' | 'undoing' | 'undone';

export interface UndoStep {
  state: Exclude<UndoState, 'none'>;
  error?: string;
}

export const AVAILABLE: UndoStep = { state: 'available' };

// The steps of one problem's undos by undo id.
export interface UndoProgress {
  problemId: string | null;
  byId: ReadonlyMap<number, UndoStep>;
}

export const NO_UNDO_PROGRESS: UndoProgress = { problemId: null, byId: new Map() };

// A step recorded for another problem starts a fresh map.
export function recordUndo(progress: UndoProgress, problemId: string, undoId: number, step: UndoStep): UndoProgress {
  const byId = new Map(progress.problemId === problemId ? progress.byId : []);
  byId.set(undoId, step);
  return { problemId, byId };
}

// What an undo id's button shows; a lookup while another problem is current finds nothing.
export function undoStepOf(progress: UndoProgress, problemId: string | null, undoId: number): UndoStep {
  if (problemId === null || progress.problemId !== problemId) {
    return AVAILABLE;
  }
  return progress.byId.get(undoId) ?? AVAILABLE;
}

export interface UndoCommands {
  undo: (undoId: number) => Promise<FunctionOutcome>;
  event: (event: UserEventKind, callId?: string) => Promise<null>;
}

// One press of Undo: the button turns to "Undoing…", the program is asked, and its answer is
// recorded and told to the service. A rejected command only shows its text.
export async function runUndo(
  undoId: number,
  callId: string,
  commands: UndoCommands,
  record: (step: UndoStep) => void,
): Promise<void> {
  record({ state: 'undoing' });
  let outcome: FunctionOutcome;
  try {
    outcome = await commands.undo(undoId);
  } catch (failure) {
    record({ state: 'available', error: errorText(failure) });
    return;
  }
  if (typeof outcome === 'object' && outcome !== null && outcome.status === 'ok') {
    record({ state: 'undone' });
    commands.event('undo', callId).catch(() => {});
    return;
  }
  const error =
    typeof outcome === 'object' && outcome !== null && outcome.status === 'error' && typeof outcome.message === 'string'
      ? outcome.message
      : t().conversation.undoFailed;
  record({ state: 'available', error });
  commands.event('undo_failed', callId).catch(() => {});
}
