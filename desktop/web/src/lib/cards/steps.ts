// Calls as the conversation draws them: the rows of a step group and its summary line, the
// changes that go on in the background, and what an answered card says in place of its buttons.
import { pick, t } from '../../i18n';
import type { CallEntry, CallPhase, Entry, Json } from '../records';
import { functionTitle } from './words';

export type StepState = 'running' | 'ok' | 'warn' | 'crit' | 'stopped' | 'ongoing';

export interface Step {
  id: string;
  label: string;
  state: StepState;
  // A short word at the row's right end.
  value?: string;
}

export type StepGroupKind = 'checks' | 'fix';

// The service stopped waiting for the call's card and went on; it never ran.
export function isNoAnswer(call: Pick<CallEntry, 'phase' | 'error'>): boolean {
  return call.phase === 'timeout' && call.error?.code === 'no_answer';
}

function resultOf(call: CallEntry, key: string): Json | undefined {
  const result = call.result;
  return typeof result === 'object' && result !== null && Object.hasOwn(result, key) ? result[key] : undefined;
}

function answeredStillRunning(call: CallEntry): boolean {
  return call.function_kind === 'action' && call.phase === 'ok' && resultOf(call, 'result') === 'still_running';
}

// The disk a drive repair or check names, as a key that compares by value.
function diskKey(call: CallEntry): string {
  const disk = typeof call.params === 'object' && call.params !== null ? call.params.disk : undefined;
  return disk === undefined ? '' : JSON.stringify(disk);
}

// A drive check that no longer reports a repair running ends the repairs of its disk before it.
function endsRepairOf(entry: Entry): string | null {
  if (entry.kind !== 'call' || entry.function !== 'system.disk_verify' || entry.phase !== 'ok') {
    return null;
  }
  const repairing = resultOf(entry, 'result') === 'still_running' && resultOf(entry, 'reason') === 'repairing';
  return repairing ? null : diskKey(entry);
}

function isDriveRepair(call: CallEntry): boolean {
  return call.function === 'system.disk_repair';
}

// An action whose work goes on after it answered. Only a drive repair can be ended by a later
// line: a drive check of the same disk that no longer reports the repair running.
export function stillRunning(call: CallEntry, later: readonly Entry[]): boolean {
  if (!answeredStillRunning(call)) {
    return false;
  }
  if (!isDriveRepair(call)) {
    return true;
  }
  const disk = diskKey(call);
  return !later.some((entry) => endsRepairOf(entry) === disk);
}

// The ids of the calls still running, each judged against the lines after it, in one pass from
// the end: the disks whose repair a later check ended are collected on the way.
export function stillRunningIds(entries: readonly Entry[]): Set<string> {
  const ids = new Set<string>();
  const ended = new Set<string>();
  for (let at = entries.length - 1; at >= 0; at -= 1) {
    const entry = entries[at];
    if (entry === undefined) {
      continue;
    }
    const ends = endsRepairOf(entry);
    if (ends !== null) {
      ended.add(ends);
      continue;
    }
    if (entry.kind === 'call' && answeredStillRunning(entry) && !(isDriveRepair(entry) && ended.has(diskKey(entry)))) {
      ids.add(entry.id);
    }
  }
  return ids;
}

function stateOf(phase: CallPhase): StepState {
  switch (phase) {
    case 'ok':
      return 'ok';
    case 'error':
      return 'crit';
    case 'denied':
    case 'blocked':
    case 'timeout':
      return 'warn';
    case 'stopped':
      return 'stopped';
    default:
      return 'running';
  }
}

export function callStep(call: CallEntry, ongoing: ReadonlySet<string>): Step {
  const label = functionTitle(call.function, call.title);
  if (ongoing.has(call.id)) {
    return { id: call.id, label, state: 'ongoing', value: t().conversation.stillRunningValue };
  }
  const step: Step = { id: call.id, label, state: stateOf(call.phase) };
  const value = pick(t().conversation.phase, call.phase);
  if (value !== undefined) {
    step.value = value;
  }
  return step;
}

export interface StepGroupWords {
  title: string;
  doneTitle: string;
  kind: StepGroupKind;
  steps: Step[];
}

// A group is a fix as soon as one of its calls is an action.
export function stepGroupOf(calls: readonly CallEntry[], ongoing: ReadonlySet<string>): StepGroupWords {
  const w = t().conversation;
  const fix = calls.some((call) => call.function_kind === 'action');
  return {
    title: fix ? w.fixing : w.checking,
    doneTitle: fix ? w.fixDone : w.checked,
    kind: fix ? 'fix' : 'checks',
    steps: calls.map((call) => callStep(call, ongoing)),
  };
}

// The summary line's icon: a spinner, the amber mark, the stop square or the check mark.
export type SummaryIcon = 'running' | 'warn' | 'stopped' | 'ok';

export interface StepSummary {
  icon: SummaryIcon;
  text: string;
}

// The first rule that fits: something runs; something goes on in the background; something was
// stopped; else what was done, with the number of steps that need attention.
export function stepSummary(group: Pick<StepGroupWords, 'title' | 'doneTitle' | 'kind' | 'steps'>): StepSummary {
  const w = t().ui.steps;
  const { steps } = group;
  if (steps.some((step) => step.state === 'running')) {
    return { icon: 'running', text: w.running(group.title) };
  }
  const ongoing = steps.filter((step) => step.state === 'ongoing');
  if (ongoing.length > 0) {
    const only = ongoing.length === 1 ? ongoing[0] : undefined;
    return { icon: 'warn', text: w.stillRunning(only !== undefined ? only.label : w.steps(ongoing.length)) };
  }
  const stopped = steps.filter((step) => step.state === 'stopped').length;
  if (stopped > 0) {
    return { icon: 'stopped', text: w.stopped(steps.length - stopped, steps.length, group.kind) };
  }
  const flagged = steps.filter((step) => step.state === 'warn' || step.state === 'crit').length;
  const icon = flagged === 0 ? 'ok' : 'warn';
  if (group.kind === 'fix') {
    return { icon, text: w.fixDone(group.doneTitle, steps.length) };
  }
  return { icon, text: w.checksDone(group.doneTitle, steps.length, flagged) };
}

export type ApprovalDecision = 'fix' | 'later' | 'stopped' | 'expired' | 'blocked';

// What an action's card says once it no longer waits; null while it waits.
export function approvalDecision(call: Pick<CallEntry, 'phase' | 'error'>): ApprovalDecision | null {
  switch (call.phase) {
    case 'awaiting_approval':
      return null;
    case 'denied':
      return 'later';
    case 'stopped':
      return 'stopped';
    case 'blocked':
      return 'blocked';
    default:
      return isNoAnswer(call) ? 'expired' : 'fix';
  }
}

export function approvalNote(decision: ApprovalDecision): string {
  const w = t().ui.approval;
  switch (decision) {
    case 'fix':
      return w.approved;
    case 'later':
      return w.later;
    case 'stopped':
      return w.stopped;
    case 'expired':
      return w.expired;
    case 'blocked':
      return w.blocked;
  }
}

function textParam(call: CallEntry, key: string): string | undefined {
  const params = call.params;
  const value = typeof params === 'object' && params !== null && Object.hasOwn(params, key) ? params[key] : undefined;
  return typeof value === 'string' ? value : undefined;
}

// A value of the service's as text, whatever its type.
function asText(value: Json | undefined): string {
  if (typeof value === 'string') {
    return value;
  }
  return value === undefined ? '' : JSON.stringify(value);
}

export interface Choice {
  id: string;
  label: string;
}

export interface QuestionWords {
  question: string;
  choices: Choice[];
  // The chip chosen, once the call no longer waits for an answer.
  chosen: string | null;
  // Every chip is disabled.
  closed: boolean;
  // "No answer in time", when the service closed the question.
  note: string | null;
}

// The question card of `ui.ask_choice`. Malformed parameters never break it: a question that is
// not a text reads as the function's title, choices that are not objects with an id and a label
// are skipped.
export function questionOf(call: CallEntry): QuestionWords {
  const question = textParam(call, 'question') ?? functionTitle(call.function, call.title);
  const list = call.params?.choices;
  const choices: Choice[] = [];
  if (Array.isArray(list)) {
    for (const item of list) {
      if (typeof item === 'object' && item !== null && !Array.isArray(item) && Object.hasOwn(item, 'id') && Object.hasOwn(item, 'label')) {
        choices.push({ id: asText(item.id), label: asText(item.label) });
      }
    }
  }
  const choice = resultOf(call, 'choice');
  if (call.phase !== 'awaiting_answer' && typeof choice === 'string' && choice !== '') {
    return { question, choices, chosen: choice, closed: true, note: null };
  }
  if (isNoAnswer(call)) {
    return { question, choices, chosen: null, closed: true, note: t().conversation.noAnswer };
  }
  return { question, choices, chosen: null, closed: false, note: null };
}

export interface StepsCardWords {
  title: string;
  steps: string[];
}

export function stepsCardOf(call: CallEntry): StepsCardWords {
  const list = call.params?.steps;
  return {
    title: textParam(call, 'title') ?? functionTitle(call.function, call.title),
    steps: Array.isArray(list) ? list.map((item) => asText(item)) : [],
  };
}

// The page a Settings card opens: empty when the parameter is not a text.
export function settingsPageOf(call: CallEntry): string {
  return textParam(call, 'page') ?? '';
}

export function settingsNoteOf(call: CallEntry): string | null {
  const note = textParam(call, 'note');
  return note === undefined || note === '' ? null : note;
}

// The note of a task card (steps or Settings) in place of its buttons, by the result's flag
// (`done` or `opened`); null while it waits for an answer.
export function taskNote(call: CallEntry, flag: 'done' | 'opened', yes: string): string | null {
  if (isNoAnswer(call)) {
    return t().conversation.noAnswer;
  }
  if (call.phase === 'awaiting_answer') {
    return null;
  }
  return resultOf(call, flag) === true ? yes : t().common.skipped;
}
