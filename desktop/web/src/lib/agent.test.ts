import { shell } from '../test/shell';
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { rejectWith } from '../test/bridge';
import { EMPTY_AGENT, fromSnapshot, isUnsent, lastUserKey, reduce, useAgent, type AgentState } from './agent';
import type { ConnectionState, CoreEvent, Entry, ProblemSummary, ProblemView } from './records';

const online: ConnectionState = { state: 'online' };
const offline: ConnectionState = { state: 'offline' };
const problem = (id: string, extra: Partial<ProblemSummary> = {}): ProblemSummary => ({
  problem_id: id,
  status: 'diagnosing',
  ended: false,
  ...extra,
});
const user = (id: string, text = 'the printer is stuck'): Entry => ({ kind: 'user', id, text });
const assistant = (id: string, text: string, done = false): Entry => ({ kind: 'assistant', id, text, done });
const state = (extra: Partial<AgentState>): AgentState => ({ ...EMPTY_AGENT, ...extra });

afterEach(() => {
  shell.calls.length = 0;
  shell.respond(() => null);
});

describe('reduce', () => {
  const p1 = problem('p_1');
  const rows: [string, AgentState, CoreEvent, Partial<AgentState>][] = [
    ['a connection state replaces the one kept', state({}), { kind: 'connection', connection: online }, { connection: online }],
    [
      'a session replaces the one kept',
      state({}),
      { kind: 'session', session: { email: 'ana@example.com', server_version: '1.4' } },
      { session: { email: 'ana@example.com', server_version: '1.4' } },
    ],
    [
      'the same problem again keeps its entries',
      state({ problem: p1, entries: [user('u_1')] }),
      { kind: 'problem', problem: problem('p_1', { status: 'fixing', title: 'Printer' }) },
      { problem: problem('p_1', { status: 'fixing', title: 'Printer' }), entries: [user('u_1')] },
    ],
    [
      'a new problem empties the entries',
      state({ problem: p1, entries: [user('u_1')] }),
      { kind: 'problem', problem: problem('p_2') },
      { problem: problem('p_2'), entries: [] },
    ],
    [
      'an entry of the problem is appended',
      state({ problem: p1, entries: [user('u_1')] }),
      { kind: 'entry', problem_id: 'p_1', entry: assistant('a_1', 'Let me look') },
      { entries: [user('u_1'), assistant('a_1', 'Let me look')] },
    ],
    [
      'an entry sent again replaces the earlier one where it stands',
      state({ problem: p1, entries: [assistant('a_1', 'Let'), user('u_2')] }),
      { kind: 'entry', problem_id: 'p_1', entry: assistant('a_1', 'Let me look', true) },
      { entries: [assistant('a_1', 'Let me look', true), user('u_2')] },
    ],
    [
      'an entry of another problem changes nothing',
      state({ problem: p1, entries: [user('u_1')] }),
      { kind: 'entry', problem_id: 'p_0', entry: assistant('a_1', 'late') },
      { entries: [user('u_1')] },
    ],
    [
      'an entry without a problem changes nothing',
      state({}),
      { kind: 'entry', problem_id: 'p_1', entry: user('u_1') },
      { entries: [] },
    ],
    [
      'a conversation replaces the one kept',
      state({}),
      { kind: 'conversation', conversation: { id: 'k_1', earlier: [], problems: 0, started_at: 5 } },
      { conversation: { id: 'k_1', earlier: [], problems: 0, started_at: 5 } },
    ],
  ];
  it.each(rows)('%s', (_, before, event, expected) => {
    expect(reduce(before, event)).toMatchObject(expected);
  });

  it.each([
    ['an error', { kind: 'error', code: 'rate_limited', message: 'Slow down.', fatal: false }],
    ['a kind of a newer program', { kind: 'presence', where: 'elsewhere' }],
  ])('leaves the state as it was for %s', (_, event) => {
    const before = state({ connection: online, problem: problem('p_1'), entries: [user('u_1')], sentUpTo: 'p_1/u_1' });
    expect(reduce(before, event as unknown as CoreEvent)).toBe(before);
  });
});

describe('fromSnapshot', () => {
  const view = (entries: Entry[]): ProblemView => ({
    ...problem('p_3', { title: 'Wi-Fi', summary: 'Fixed it', local: true, stopping: false }),
    last_seq: 41,
    entries,
  });

  it('takes the connection, session, conversation, the problem’s seven fields and its entries', () => {
    const conversation = { id: 'k_1', earlier: [], problems: 1, started_at: 9 };
    const got = fromSnapshot({
      connection: online,
      session: { email: 'ana@example.com', server_version: '1.4', can_stop: true },
      problem: view([user('u_1'), assistant('a_1', 'Looking')]),
      conversation,
    });
    expect(got).toEqual({
      connection: online,
      session: { email: 'ana@example.com', server_version: '1.4', can_stop: true },
      problem: problem('p_3', { title: 'Wi-Fi', summary: 'Fixed it', local: true, stopping: false }),
      entries: [user('u_1'), assistant('a_1', 'Looking')],
      conversation,
      sentUpTo: null,
    });
  });

  it('is empty without a problem, a session or a conversation', () => {
    expect(fromSnapshot({ connection: offline })).toEqual({ ...EMPTY_AGENT, connection: offline });
  });

  it('counts a newest message of the user’s as sent, even offline', () => {
    const got = fromSnapshot({ connection: offline, problem: view([assistant('a_1', 'Hi', true), user('u_2')]) });
    expect(got.sentUpTo).toBe('p_3/u_2');
    expect(isUnsent(got)).toBe(false);
  });
});

describe('the sent rule', () => {
  it('follows a message typed offline through coming online and a drop', () => {
    let s = state({ connection: offline, problem: problem('p_1'), entries: [] });
    s = reduce(s, { kind: 'entry', problem_id: 'p_1', entry: user('u_1') });
    expect(isUnsent(s)).toBe(true);
    s = reduce(s, { kind: 'connection', connection: online });
    expect(s.sentUpTo).toBe('p_1/u_1');
    expect(isUnsent(s)).toBe(false);
    s = reduce(s, { kind: 'connection', connection: { state: 'connecting' } });
    expect(isUnsent(s)).toBe(false);
    // The next message typed during the drop waits.
    s = reduce(s, { kind: 'entry', problem_id: 'p_1', entry: user('u_2') });
    expect(isUnsent(s)).toBe(true);
  });

  it('counts a message typed online as sent when the connection drops before the answer', () => {
    let s = state({ connection: online, problem: problem('p_1') });
    s = reduce(s, { kind: 'entry', problem_id: 'p_1', entry: user('u_1') });
    s = reduce(s, { kind: 'connection', connection: offline });
    expect(isUnsent(s)).toBe(false);
  });

  it('keys messages by their problem, whose user ids restart', () => {
    let s = state({ connection: online, problem: problem('p_1'), entries: [user('u_1')], sentUpTo: 'p_1/u_1' });
    s = reduce(s, { kind: 'connection', connection: offline });
    s = reduce(s, { kind: 'problem', problem: problem('p_2') });
    s = reduce(s, { kind: 'entry', problem_id: 'p_2', entry: user('u_1') });
    expect(isUnsent(s)).toBe(true);
  });

  it.each([
    ['no problem', null, [user('u_1')], null],
    ['no entries', problem('p_1'), [], null],
    ['an assistant entry last', problem('p_1'), [user('u_1'), assistant('a_1', 'Hi')], null],
    ['a user entry last', problem('p_1'), [assistant('a_1', 'Hi'), user('u_2')], 'p_1/u_2'],
  ])('lastUserKey with %s', (_, p, entries, key) => {
    expect(lastUserKey(p, entries)).toBe(key);
  });
});

describe('useAgent', () => {
  it('listens to core, asks snapshot without waiting, and lets the snapshot replace what events built', async () => {
    let answer: (value: unknown) => void = () => {};
    shell.respond((cmd) => (cmd === 'snapshot' ? new Promise((resolve) => (answer = resolve)) : null));
    const { result, unmount } = renderHook(() => useAgent());
    expect(shell.listened.at(-1)).toBe('core');
    expect(shell.calls.map((call) => call.cmd)).toEqual(['snapshot']);
    await act(() => Promise.resolve());

    act(() => shell.emit('core', { kind: 'connection', connection: { state: 'connecting' } }));
    expect(result.current.state.connection).toEqual({ state: 'connecting' });
    await act(async () => {
      answer({ connection: online, session: { email: 'ana@example.com', server_version: '1.4' } });
      await Promise.resolve();
    });
    expect(result.current.state).toEqual({
      ...EMPTY_AGENT,
      connection: online,
      session: { email: 'ana@example.com', server_version: '1.4' },
    });

    // Events after the snapshot apply to it, one at a time in order.
    act(() => {
      shell.emit('core', { kind: 'problem', problem: problem('p_1') });
      shell.emit('core', { kind: 'entry', problem_id: 'p_1', entry: user('u_1') });
    });
    expect(result.current.state.entries).toEqual([user('u_1')]);
    expect(result.current.state.sentUpTo).toBe('p_1/u_1');

    unmount();
    expect(shell.listening('core')).toBe(0);
  });

  it('keeps its state when the snapshot fails', async () => {
    shell.respond(() => rejectWith('no session yet'));
    const { result } = renderHook(() => useAgent());
    await act(() => Promise.resolve());
    expect(result.current.state).toBe(EMPTY_AGENT);
  });

  it('binds its actions to the program’s commands', async () => {
    const { result } = renderHook(() => useAgent());
    const { actions } = result.current;
    shell.calls.length = 0;
    await act(async () => {
      await actions.start('my printer', 'chip', [{ kind: 'error_text', text: 'E42' }]);
      await actions.end();
      await actions.event('steps_done');
      await actions.declineControl();
    });
    expect(shell.calls).toEqual([
      { cmd: 'start_problem', args: { text: 'my printer', source: 'chip', attachments: [{ kind: 'error_text', text: 'E42' }] } },
      { cmd: 'end_problem', args: { reason: 'user_closed' } },
      { cmd: 'user_event', args: { event: 'steps_done' } },
      { cmd: 'control_decline', args: {} },
    ]);
  });
});
