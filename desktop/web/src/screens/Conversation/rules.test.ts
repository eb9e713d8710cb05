import { describe, expect, it } from 'vitest';
import { EMPTY_AGENT, type AgentState } from '../../lib/agent';
import type { ControlEntry, Entry, ProblemStatus, ProblemSummary } from '../../lib/records';
import { action, assistant, call, NO_ANSWER, stop, ui, user } from '../../test/calls';
import {
  awaitingAgent,
  conversationTitle,
  drawnEntries,
  endingSaidByCard,
  groupEntries,
  isWorking,
  showStop,
  statusWord,
  withoutRepeatedEnding,
} from './rules';

const control = (state: ControlEntry['state']): ControlEntry => ({ kind: 'control', id: 'k_1', state, text: 'Working.', done: false });
const problem = (fields: Partial<ProblemSummary> = {}): ProblemSummary => ({ problem_id: 'p_1', status: 'diagnosing', ended: false, ...fields });

// Each block as a short word: an entry by its id, a card as "card:id", a group as "[ids]".
function shape(entries: Entry[]): string[] {
  return groupEntries(entries).map((block) => {
    switch (block.kind) {
      case 'entry':
        return block.entry.id;
      case 'card':
        return `card:${block.call.id}`;
      case 'steps':
        return `${block.id}[${block.calls.map((c) => c.id).join(',')}]`;
    }
  });
}

describe('groupEntries', () => {
  it.each<[string, Entry[], string[]]>([
    ['three checks in a row make one group', [user('u_1'), call('c1'), call('c2'), call('c3')], ['u_1', 'steps-c1[c1,c2,c3]']],
    ['a line between checks starts a new group', [call('c1'), assistant('a_1'), call('c2')], ['steps-c1[c1]', 'a_1', 'steps-c2[c2]']],
    [
      'an approved action with the checks after it',
      [call('c1'), action('x', { phase: 'running' }), call('c2'), call('c3')],
      ['steps-c1[c1]', 'card:x', 'steps-x[x,c2,c3]'],
    ],
    ['an action that went through', [action('x', { phase: 'ok' })], ['card:x', 'steps-x[x]']],
    ['an action that failed', [action('x', { phase: 'error' })], ['card:x', 'steps-x[x]']],
    ['an action whose run timed out', [action('x', { phase: 'timeout', error: { code: 'timeout', message: '' } })], ['card:x', 'steps-x[x]']],
    ['an action closed without an answer shows its card only', [action('x', { phase: 'timeout', error: NO_ANSWER }), call('c1')], ['card:x', 'steps-c1[c1]']],
    ['an action waiting for approval', [action('x', { phase: 'awaiting_approval' }), call('c1')], ['card:x', 'steps-c1[c1]']],
    ['an action denied', [action('x', { phase: 'denied' })], ['card:x']],
    ['an action stopped before it ran', [action('x', { phase: 'stopped' })], ['card:x']],
    ['an action blocked', [action('x', { phase: 'blocked' })], ['card:x']],
    ['a UI function is a card, and checks after it start a group', [ui('q', 'ui.ask_choice'), call('c1')], ['card:q', 'steps-c1[c1]']],
    ['two actions each get their own group', [action('x'), action('y'), call('c1')], ['card:x', 'steps-x[x]', 'card:y', 'steps-y[y,c1]']],
    ['nothing', [], []],
  ])('%s', (_, entries, blocks) => {
    expect(shape(entries)).toEqual(blocks);
  });
});

describe('conversationTitle', () => {
  const conv = (title?: string) => ({ id: 'c', earlier: [], problems: 0, started_at: 0, ...(title === undefined ? {} : { title }) });
  it.each<[string, Partial<ProblemSummary>, string | undefined, Entry[], string]>([
    ['the problem’s title', { title: 'Printer stuck' }, 'Wi-Fi', [user('u_1', 'help')], 'Printer stuck'],
    ['the conversation’s title', {}, 'Wi-Fi drops', [user('u_1', 'help')], 'Wi-Fi drops'],
    ['the first message', {}, undefined, [assistant('a_0'), user('u_1', 'My printer\nis stuck'), user('u_2', 'still')], 'My printer\nis stuck'],
    ['neither', {}, undefined, [], 'Problem'],
  ])('%s', (_, fields, title, entries, expected) => {
    expect(conversationTitle(problem(fields), conv(title), entries)).toBe(expected);
  });
});

describe('statusWord', () => {
  it.each<[string, Partial<ProblemSummary>, boolean, Entry[], string]>([
    ['live and offline', {}, false, [], 'Not connected'],
    ['ended and offline', { ended: true, status: 'fixed' }, false, [], 'Done'],
    ['a rescue offline', { local: true }, false, [], 'Looking into it…'],
    ['stopping', {}, true, [stop('s_1', { state: 'stopping' })], 'Stopping…'],
    ['an older stop line is not the newest', {}, true, [stop('s_1', { state: 'stopping' }), stop('s_2')], 'Looking into it…'],
    ['waiting for the user', { status: 'waiting_for_user' }, true, [], 'Waiting for you'],
    ['verifying', { status: 'verifying' }, true, [], 'Checking the fix…'],
    ['refused', { status: 'refused', ended: true }, true, [], "Can't help with this"],
    ['not fixed', { status: 'not_fixed', ended: true }, true, [], 'Done'],
  ])('%s', (_, fields, online, entries, word) => {
    expect(statusWord(problem(fields), online, entries)).toBe(word);
  });
});

describe('awaitingAgent, the Thinking row', () => {
  it.each<[string, Entry[], ProblemStatus, boolean]>([
    ['a card waits, even under a reply', [action('x', { phase: 'awaiting_approval' }), user('u_2')], 'fixing', false],
    ['a step runs', [call('c', { phase: 'running' })], 'diagnosing', false],
    ['a control line waits for permissions', [control('permissions')], 'fixing', false],
    ['a control line works', [control('working')], 'fixing', false],
    ['a control line ended', [control('done')], 'fixing', true],
    ['after a Stop', [user('u_1'), stop('s_1')], 'diagnosing', false],
    ['the user wrote last', [assistant('a_1'), user('u_2')], 'waiting_for_user', true],
    ['waiting for the user', [assistant('a_1')], 'waiting_for_user', false],
    ['text still streaming', [assistant('a_1', 'Let', false)], 'diagnosing', false],
    ['diagnosing after text', [assistant('a_1')], 'diagnosing', true],
    ['fixing after a step', [call('c')], 'fixing', true],
    ['verifying', [assistant('a_1')], 'verifying', true],
    ['fixed', [assistant('a_1')], 'fixed', false],
  ])('%s', (_, entries, status, owed) => {
    expect(awaitingAgent(entries, status)).toBe(owed);
  });
});

describe('isWorking and showStop', () => {
  const agent = (entries: Entry[], fields: Partial<ProblemSummary> = {}, canStop = true): AgentState => ({
    ...EMPTY_AGENT,
    connection: { state: 'online' },
    session: { email: 'a@example.com', server_version: '1', can_stop: canStop },
    problem: problem(fields),
    entries,
  });
  it.each<[string, AgentState, boolean, boolean, boolean]>([
    ['an approval card waits', agent([action('x', { phase: 'awaiting_approval' })]), true, false, false],
    ['a question waits', agent([ui('q', 'ui.ask_choice')]), true, false, false],
    ['a step runs', agent([call('c', { phase: 'running' })]), true, true, true],
    ['an approved action starts', agent([action('x', { phase: 'approved' })]), true, true, true],
    ['the control line works', agent([control('working')]), true, true, true],
    ['the control line asks for permissions', agent([control('permissions')]), true, false, false],
    ['the assistant is owed an answer', agent([user('u_1')]), true, true, true],
    ['offline', agent([call('c', { phase: 'running' })]), false, true, false],
    ['a service without Stop', agent([call('c', { phase: 'running' })], {}, false), true, true, false],
    ['ended', agent([call('c', { phase: 'running' })], { ended: true }), true, true, false],
    ['a rescue', agent([call('c', { phase: 'running' })], { local: true }), true, true, false],
    ['already stopping', agent([call('c', { phase: 'running' })], { stopping: true }), true, true, false],
    ['waiting for the user', agent([assistant('a_1')], { status: 'waiting_for_user' }), true, false, false],
  ])('%s', (_, state, online, working, stops) => {
    expect(isWorking(state.entries, state.problem?.status ?? 'ended')).toBe(working);
    expect(showStop(state, online)).toBe(stops);
  });
});

describe('the ending', () => {
  it.each<[string, Entry[], Partial<ProblemSummary>, string[]]>([
    ['the last text equals the summary', [user('u_1'), assistant('a_1', ' Printing works again.\n')], { ended: true, status: 'fixed', summary: 'Printing works again.' }, ['u_1']],
    ['another text stays', [assistant('a_1', 'Anything else?')], { ended: true, summary: 'Printing works again.' }, ['a_1']],
    ['not ended yet', [assistant('a_1', 'Printing works again.')], { summary: 'Printing works again.' }, ['a_1']],
    ['no summary', [assistant('a_1', 'Printing works again.')], { ended: true }, ['a_1']],
  ])('withoutRepeatedEnding: %s', (_, entries, fields, ids) => {
    expect(withoutRepeatedEnding(entries, problem(fields)).map((entry) => entry.id)).toEqual(ids);
  });

  it('drops superseded stop lines before the repeated ending', () => {
    const entries = [assistant('a_1', 'Done.'), stop('s_1', { state: 'superseded' })];
    expect(drawnEntries(entries, problem({ ended: true, summary: 'Done.' }))).toEqual([]);
  });

  const ended = (summary: string, status: ProblemStatus = 'not_fixed') => problem({ ended: true, status, summary });
  const stoppedCard = action('x', { phase: 'stopped' });
  it.each<[string, Entry[], ProblemSummary, boolean]>([
    ['"Stopped." under a stopped action', [stoppedCard], ended('Stopped. Nothing was changed.'), true],
    ['"Stopping is done." is not the word', [stoppedCard], ended('Stopping is done.'), false],
    ['the word alone', [stoppedCard], ended('stopped'), true],
    ['the word and a space', [stoppedCard], ended('Stopped by you'), true],
    ['"Stoppedness" is not the word', [stoppedCard], ended('Stoppedness.'), false],
    ['another language', [stoppedCard], ended('Arrêté. Rien n’a changé.'), true],
    ['German', [stoppedCard], ended('GESTOPPT. Nichts geändert.'), true],
    ['under anything else', [action('x', { phase: 'ok' })], ended('Stopped. Nothing was changed.'), false],
    ['under a stopped check', [call('c', { phase: 'stopped' })], ended('Stopped.'), false],
    ['a fixed problem', [stoppedCard], ended('Stopped.', 'fixed'), false],
    ['not ended', [stoppedCard], problem({ summary: 'Stopped.' }), false],
    ['a superseded stop line after the card', [stoppedCard, stop('s_1', { state: 'superseded' })], ended('Stopped.'), true],
  ])('endingSaidByCard: %s', (_, entries, summary, said) => {
    expect(endingSaidByCard(entries, summary)).toBe(said);
  });
});
