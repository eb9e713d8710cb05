// Small calls and entries for the conversation's tests, each with only what the test is about.
import type { CallEntry, Entry, StopEntry } from '../lib/records';

export function call(id: string, fields: Partial<CallEntry> = {}): CallEntry {
  return {
    kind: 'call',
    id,
    function: 'network.status',
    title: 'Network status',
    summary: 'Checks the network.',
    function_kind: 'check',
    risk: 'none',
    needs_admin: false,
    params: {},
    phase: 'ok',
    ...fields,
  };
}

export function action(id: string, fields: Partial<CallEntry> = {}): CallEntry {
  return call(id, {
    function: 'cleanup.clean',
    title: 'Clean up junk',
    summary: 'Moves junk files to a holding folder.',
    function_kind: 'action',
    risk: 'low',
    ...fields,
  });
}

export function ui(id: string, fn: string, fields: Partial<CallEntry> = {}): CallEntry {
  return call(id, { function: fn, title: fn, summary: '', function_kind: 'ui', phase: 'awaiting_answer', ...fields });
}

export function user(id: string, text = 'hello'): Entry {
  return { kind: 'user', id, text };
}

export function assistant(id: string, text = 'Let me look.', done = true): Entry {
  return { kind: 'assistant', id, text, done };
}

export function stop(id: string, fields: Partial<StopEntry> = {}): StopEntry {
  return { kind: 'stop', id, state: 'stopped', text: '', done: true, ...fields };
}

export const NO_ANSWER = { code: 'no_answer', message: 'The card was not answered in time.' };
