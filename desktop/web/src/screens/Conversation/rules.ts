// The conversation screen's rules, each a pure function of its arguments: which lines are drawn
// and how they group, the title and status word, when the assistant is owed an answer, when Stop
// shows, and whether a card already says how the problem ended.
import { pick, t } from '../../i18n';
import { isNoAnswer } from '../../lib/cards';
import type { AgentState } from '../../lib/agent';
import type { CallEntry, CallPhase, ControlState, ConversationView, Entry, ProblemStatus, ProblemSummary } from '../../lib/records';

// A call still has the floor.
export const PENDING_PHASES: ReadonlySet<CallPhase> = new Set(['awaiting_approval', 'awaiting_answer', 'approved', 'running']);
// A card waits for the user.
export const CARD_WAITS: ReadonlySet<CallPhase> = new Set(['awaiting_approval', 'awaiting_answer']);
export const STEP_BUSY: ReadonlySet<CallPhase> = new Set(['approved', 'running']);
// An action in these phases also shows as a step.
export const STEP_PHASES: ReadonlySet<CallPhase> = new Set(['approved', 'running', 'ok', 'error', 'timeout']);
export const CONTROL_LIVE: ReadonlySet<ControlState> = new Set(['permissions', 'working']);
// How close to the end of the thread still counts as reading the newest lines.
export const NEAR_END_PX = 48;

export type Block =
  | { kind: 'entry'; entry: Exclude<Entry, CallEntry> }
  | { kind: 'steps'; id: string; calls: CallEntry[] }
  | { kind: 'card'; call: CallEntry };

// In entry order: checks join the step group that is the last block so far, or start one; an
// action or UI function is a card, and an action on its way also starts a step group right under
// its card, which the checks after it join. One pass, so a long thread costs what its length does.
export function groupEntries(entries: readonly Entry[]): Block[] {
  const blocks: Block[] = [];
  let group: { kind: 'steps'; id: string; calls: CallEntry[] } | null = null;
  for (const entry of entries) {
    if (entry.kind !== 'call') {
      blocks.push({ kind: 'entry', entry });
      group = null;
      continue;
    }
    if (entry.function_kind === 'check') {
      if (group === null) {
        group = { kind: 'steps', id: `steps-${entry.id}`, calls: [] };
        blocks.push(group);
      }
      group.calls.push(entry);
      continue;
    }
    blocks.push({ kind: 'card', call: entry });
    group = null;
    if (entry.function_kind === 'action' && STEP_PHASES.has(entry.phase) && !isNoAnswer(entry)) {
      group = { kind: 'steps', id: `steps-${entry.id}`, calls: [entry] };
      blocks.push(group);
    }
  }
  return blocks;
}

// The problem's title, else the conversation's, else the user's first words, else "Problem".
export function conversationTitle(problem: ProblemSummary, conversation: ConversationView | null, entries: readonly Entry[]): string {
  const first = entries.find((entry) => entry.kind === 'user');
  for (const title of [problem.title, conversation?.title, first?.kind === 'user' ? first.text : undefined]) {
    if (typeof title === 'string' && title.trim() !== '') {
      return title;
    }
  }
  return t().conversation.problem;
}

function isLive(problem: ProblemSummary): boolean {
  return !problem.ended && problem.local !== true;
}

export function statusWord(problem: ProblemSummary, online: boolean, entries: readonly Entry[]): string {
  const w = t().conversation;
  if (isLive(problem) && !online) {
    return w.notConnected;
  }
  const stop = entries.findLast((entry) => entry.kind === 'stop');
  if (stop?.kind === 'stop' && stop.state === 'stopping') {
    return w.stoppingStatus;
  }
  return pick(w.status, problem.status) ?? w.status.ended;
}

function anyCall(entries: readonly Entry[], phases: ReadonlySet<CallPhase>): boolean {
  return entries.some((entry) => entry.kind === 'call' && phases.has(entry.phase));
}

function anyControl(entries: readonly Entry[], test: (state: ControlState) => boolean): boolean {
  return entries.some((entry) => entry.kind === 'control' && test(entry.state));
}

// The assistant owes an answer: the Thinking row's rules, the first that applies.
export function awaitingAgent(entries: readonly Entry[], status: ProblemStatus): boolean {
  if (anyCall(entries, PENDING_PHASES)) {
    return false;
  }
  if (anyControl(entries, (state) => CONTROL_LIVE.has(state))) {
    return false;
  }
  const last = entries.at(-1);
  if (last?.kind === 'stop') {
    return false;
  }
  if (last?.kind === 'user') {
    return true;
  }
  if (status === 'waiting_for_user') {
    return false;
  }
  if (last?.kind === 'assistant' && !last.done) {
    return false;
  }
  return status === 'diagnosing' || status === 'fixing' || status === 'verifying';
}

// Something runs that Stop can end; a card that waits is answered by its own buttons.
export function isWorking(entries: readonly Entry[], status: ProblemStatus): boolean {
  if (anyCall(entries, CARD_WAITS) || anyControl(entries, (state) => state === 'permissions')) {
    return false;
  }
  if (anyCall(entries, STEP_BUSY) || anyControl(entries, (state) => state === 'working')) {
    return true;
  }
  return awaitingAgent(entries, status);
}

export function showStop(agent: Pick<AgentState, 'session' | 'problem' | 'entries'>, online: boolean): boolean {
  const { problem } = agent;
  return (
    online &&
    agent.session?.can_stop === true &&
    problem !== null &&
    !problem.ended &&
    problem.local !== true &&
    problem.stopping !== true &&
    isWorking(agent.entries, problem.status)
  );
}

// The ending shows the summary: an assistant line that says the same words last is dropped.
export function withoutRepeatedEnding(entries: readonly Entry[], problem: ProblemSummary): readonly Entry[] {
  const last = entries.at(-1);
  if (
    problem.ended &&
    typeof problem.summary === 'string' &&
    last?.kind === 'assistant' &&
    last.text.trim() === problem.summary.trim()
  ) {
    return entries.slice(0, -1);
  }
  return entries;
}

// The lines of the current problem as drawn: superseded stop lines dropped, then the repeated
// ending.
export function drawnEntries(entries: readonly Entry[], problem: ProblemSummary): readonly Entry[] {
  const kept = entries.some((entry) => entry.kind === 'stop' && entry.state === 'superseded')
    ? entries.filter((entry) => !(entry.kind === 'stop' && entry.state === 'superseded'))
    : entries;
  return withoutRepeatedEnding(kept, problem);
}

// The service's first word of its stopped ending, in each of its languages.
const STOPPED_ENDING = /^(stopped|detenido|arrêté|gestoppt|interrotto|parado)(\.|\s|$)/iu;

// The card right above already says "Stopped. Nothing changed.": an ending that begins with the
// service's stopped word under an action stopped before it ran needs no line of its own.
export function endingSaidByCard(entries: readonly Entry[], problem: ProblemSummary): boolean {
  if (!problem.ended || problem.status === 'fixed' || typeof problem.summary !== 'string') {
    return false;
  }
  if (!STOPPED_ENDING.test(problem.summary.trim())) {
    return false;
  }
  const last = drawnEntries(entries, problem).at(-1);
  return last?.kind === 'call' && last.function_kind === 'action' && last.phase === 'stopped';
}
