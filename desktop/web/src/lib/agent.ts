// The front end's copy of the session that the program holds: built from the answer of
// `snapshot` and kept up to date by the `core` events. The program's state is the truth; this
// copy only mirrors what the screens draw.
import { useEffect, useMemo, useReducer } from 'react';
import {
  answerCall,
  connect,
  controlAskPermission,
  controlDecline,
  conversationOpen,
  decideCall,
  endProblem,
  inShell,
  onEvent,
  openSettingsPage,
  sendMessage,
  snapshot,
  startProblem,
  startRescue,
  stopTurn,
  subscribe,
  undoChange,
  userEvent,
} from './core';
import type {
  Attachment,
  ConnectionState,
  ConversationView,
  CoreEvent,
  Entry,
  ProblemSummary,
  SessionInfo,
  Snapshot,
} from './records';

export interface AgentState {
  connection: ConnectionState;
  session: SessionInfo | null;
  problem: ProblemSummary | null;
  entries: readonly Entry[];
  conversation: ConversationView | null;
  // "<problem id>/<entry id>" of the user's newest message known to have gone out. User entry
  // ids restart with each problem, so the problem id is part of the key.
  sentUpTo: string | null;
}

export const EMPTY_AGENT: AgentState = {
  connection: { state: 'offline' },
  session: null,
  problem: null,
  entries: [],
  conversation: null,
  sentUpTo: null,
};

// The key of the newest entry when it is the user's.
export function lastUserKey(problem: ProblemSummary | null, entries: readonly Entry[]): string | null {
  const last = entries.at(-1);
  return problem !== null && last?.kind === 'user' ? `${problem.problem_id}/${last.id}` : null;
}

// A message typed while not online waits in the program's outbox. One typed while online counts
// as sent even if the connection drops before the answer.
export function isUnsent(state: AgentState): boolean {
  const key = lastUserKey(state.problem, state.entries);
  return state.connection.state !== 'online' && key !== null && key !== state.sentUpTo;
}

function summaryOf(problem: ProblemSummary): ProblemSummary {
  const summary: ProblemSummary = { problem_id: problem.problem_id, status: problem.status, ended: problem.ended };
  if (problem.title !== undefined) summary.title = problem.title;
  if (problem.summary !== undefined) summary.summary = problem.summary;
  if (problem.local !== undefined) summary.local = problem.local;
  if (problem.stopping !== undefined) summary.stopping = problem.stopping;
  return summary;
}

// The state as a snapshot gives it. A newest message of the user's counts as sent: the snapshot
// cannot tell whether it went out before the window reloaded, and calling a sent message unsent
// (so that it is typed twice) is the worse mistake.
export function fromSnapshot(snap: Snapshot): AgentState {
  const problem = snap.problem === undefined ? null : summaryOf(snap.problem);
  const entries = snap.problem?.entries ?? [];
  return {
    connection: snap.connection,
    session: snap.session ?? null,
    problem,
    entries,
    conversation: snap.conversation ?? null,
    sentUpTo: lastUserKey(problem, entries),
  };
}

// While online, whatever the user wrote last has gone out.
function sentRule(state: AgentState): AgentState {
  if (state.connection.state !== 'online') {
    return state;
  }
  const sentUpTo = lastUserKey(state.problem, state.entries);
  return sentUpTo === state.sentUpTo ? state : { ...state, sentUpTo };
}

function withEntry(entries: readonly Entry[], entry: Entry): Entry[] {
  // A streaming entry is nearly always the newest, so look from the end.
  const at = entries.findLastIndex((kept) => kept.id === entry.id);
  if (at < 0) {
    return [...entries, entry];
  }
  const next = entries.slice();
  next[at] = entry;
  return next;
}

// Applies one `core` event. Kinds this front end does not know (a newer program's) and an entry
// of another problem change nothing.
export function reduce(state: AgentState, event: CoreEvent): AgentState {
  let next: AgentState;
  switch (event.kind) {
    case 'connection':
      next = { ...state, connection: event.connection };
      break;
    case 'session':
      next = { ...state, session: event.session };
      break;
    case 'problem': {
      const same = state.problem?.problem_id === event.problem.problem_id;
      next = { ...state, problem: event.problem, entries: same ? state.entries : [] };
      break;
    }
    case 'entry':
      if (state.problem === null || event.problem_id !== state.problem.problem_id) {
        return state;
      }
      next = { ...state, entries: withEntry(state.entries, event.entry) };
      break;
    case 'conversation':
      next = { ...state, conversation: event.conversation };
      break;
    default:
      // `error` and anything newer: nothing that the screens show changes.
      return state;
  }
  return sentRule(next);
}

export interface AgentActions {
  start: (text: string, source: Parameters<typeof startProblem>[1], attachments?: Attachment[]) => Promise<string>;
  rescue: () => Promise<string>;
  send: (text: string, attachments?: Attachment[]) => Promise<null>;
  decide: (callId: string, approved: boolean, alwaysAllow: boolean) => Promise<null>;
  answer: typeof answerCall;
  end: () => Promise<null>;
  stop: () => Promise<null>;
  connect: () => Promise<null>;
  event: typeof userEvent;
  undo: typeof undoChange;
  openSettings: typeof openSettingsPage;
  askPermission: typeof controlAskPermission;
  declineControl: () => Promise<null>;
  openConversation: typeof conversationOpen;
}

export const AGENT_ACTIONS: AgentActions = {
  start: startProblem,
  rescue: startRescue,
  send: sendMessage,
  decide: decideCall,
  answer: answerCall,
  end: () => endProblem('user_closed'),
  stop: stopTurn,
  connect,
  event: userEvent,
  undo: undoChange,
  openSettings: openSettingsPage,
  askPermission: controlAskPermission,
  declineControl: controlDecline,
  openConversation: conversationOpen,
};

type Change = { event: CoreEvent } | { snapshot: Snapshot };

function apply(state: AgentState, change: Change): AgentState {
  return 'event' in change ? reduce(state, change.event) : fromSnapshot(change.snapshot);
}

export interface Agent {
  state: AgentState;
  actions: AgentActions;
}

// The live session for the screen that holds it (the shell). Inside the program it listens to
// `core` and, without waiting for that, asks `snapshot`, whose answer replaces the whole state
// after any events applied before it. Failures of either leave the state as it was.
export function useAgent(initial: AgentState = EMPTY_AGENT): Agent {
  const [state, dispatch] = useReducer(apply, initial);
  useEffect(() => {
    if (!inShell) {
      return undefined;
    }
    let live = true;
    const stop = subscribe(() => onEvent((event) => dispatch({ event })));
    snapshot().then(
      (answer) => {
        // A program answers a snapshot record; anything else leaves the state as it is.
        if (live && typeof answer === 'object' && answer !== null) {
          dispatch({ snapshot: answer });
        }
      },
      () => {},
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return useMemo(() => ({ state, actions: AGENT_ACTIONS }), [state]);
}
