import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AGENT_ACTIONS, EMPTY_AGENT, type Agent, type AgentActions, type AgentState } from '../../lib/agent';
import type { ConnectionState, Entry, ProblemSummary } from '../../lib/records';
import { action, assistant, call, ui, user } from '../../test/calls';
import { Conversation } from './Conversation';

const ONLINE: ConnectionState = { state: 'online' };

function agentWith(entries: Entry[], fields: Partial<ProblemSummary> = {}, more: Partial<AgentState> = {}) {
  const actions = Object.fromEntries(Object.keys(AGENT_ACTIONS).map((name) => [name, vi.fn(() => Promise.resolve(null))])) as unknown as {
    [K in keyof AgentActions]: ReturnType<typeof vi.fn> & AgentActions[K];
  };
  const state: AgentState = {
    ...EMPTY_AGENT,
    connection: ONLINE,
    session: { email: 'ana@example.com', server_version: '1', can_stop: true },
    problem: { problem_id: 'p_1', status: 'diagnosing', ended: false, ...fields },
    entries,
    ...more,
  };
  const agent: Agent = { state, actions };
  return { agent, actions };
}

function show(agent: Agent, props: Partial<Parameters<typeof Conversation>[0]> = {}) {
  return render(
    <div className="home" style={{ overflowY: 'auto' }}>
      <Conversation agent={agent} onClose={() => {}} {...props} />
    </div>,
  );
}

const stopButton = () => screen.queryByRole('button', { name: 'Stop' });
const thinking = () => screen.queryByText('Thinking…');

describe('the conversation screen', () => {
  it('draws nothing without a problem', () => {
    const { agent } = agentWith([]);
    const { container } = show({ ...agent, state: { ...agent.state, problem: null } });
    expect(container.querySelector('.conversation')).toBeNull();
  });

  it.each<[string, Entry[], boolean, boolean]>([
    ['an approval card waits', [user('u_1'), action('x', { phase: 'awaiting_approval' })], false, false],
    ['a step runs', [user('u_1'), call('c', { phase: 'running' })], true, false],
    ['the assistant owes an answer', [user('u_1')], true, true],
  ])('while %s: Stop %s, Thinking %s', (_, entries, stops, thinks) => {
    const { agent } = agentWith(entries);
    show(agent);
    expect(stopButton() !== null).toBe(stops);
    expect(thinking() !== null).toBe(thinks);
    // The row that holds Stop stays, so the bar never moves.
    expect(document.querySelector('.conv-stopRow')).not.toBeNull();
  });

  it('hints Stop\'s shortcut with no system tooltip, which WebKitGTK leaves behind once Stop is gone', () => {
    const { agent } = agentWith([user('u_1'), call('c', { phase: 'running' })]);
    show(agent);
    const stop = stopButton();
    expect(stop).not.toBeNull();
    expect(stop?.hasAttribute('title')).toBe(false);
    expect(stop?.getAttribute('data-hint')).toBe('Stop (Esc)');
    expect(stop?.getAttribute('aria-keyshortcuts')).toBe('Escape');
  });

  it.each<[string, KeyboardEventInit, boolean]>([
    ['pressed once', {}, true],
    ['while an input method composes', { isComposing: true }, false],
    ['ending a composition (key code 229)', { keyCode: 229 }, false],
    ['held down', { repeat: true }, false],
  ])('takes Escape as Stop when %s', (_, init, stops) => {
    const { agent, actions } = agentWith([user('u_1'), call('c', { phase: 'running' })]);
    show(agent);
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(actions.stop.mock.calls.length > 0).toBe(stops);
    expect(event.defaultPrevented).toBe(stops);
    if (stops) {
      expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Reply' }));
    }
  });

  it('leaves an Escape that something else took, and one while Stop does not show', () => {
    const { agent, actions } = agentWith([user('u_1'), call('c', { phase: 'running' })]);
    const { unmount } = show(agent);
    const taken = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    taken.preventDefault();
    act(() => {
      window.dispatchEvent(taken);
    });
    expect(actions.stop).not.toHaveBeenCalled();
    unmount();
    const waiting = agentWith([action('x', { phase: 'awaiting_approval' })]);
    show(waiting.agent);
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(waiting.actions.stop).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });

  it('sends the trimmed reply with its line breaks and empties the field', () => {
    const { agent, actions } = agentWith([user('u_1'), assistant('a_1')], { status: 'waiting_for_user' });
    show(agent);
    const field = screen.getByRole('textbox', { name: 'Reply' });
    expect(field.getAttribute('placeholder')).toBe('Reply…');
    fireEvent.change(field, { target: { value: '  It is the\nkitchen printer ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(actions.send.mock.calls).toEqual([['It is the\nkitchen printer', []]]);
    expect((field as HTMLTextAreaElement).value).toBe('');
  });

  it('offers to ask about something else once ended', () => {
    const { agent } = agentWith([user('u_1')], { ended: true, status: 'not_fixed', summary: 'The printer is out of ink.' });
    show(agent);
    expect(screen.getByRole('textbox', { name: 'Reply' }).getAttribute('placeholder')).toBe('Ask about something else…');
    expect(screen.getByText('The printer is out of ink.').className).toContain('conv-summary');
  });

  it('has no reply bar during Network Rescue until it ends', () => {
    const rescue = agentWith([assistant('a_1')], { local: true, status: 'fixing' });
    const { unmount } = show(rescue.agent);
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.getByText('Network Rescue runs on your PC without the AI; nothing you type is sent.')).toBeTruthy();
    unmount();
    show(agentWith([assistant('a_1')], { local: true, status: 'fixed', ended: true }).agent);
    expect(screen.getByRole('textbox', { name: 'Reply' })).toBeTruthy();
  });

  it('shows a fixed problem’s summary once, in its result card, with the newest change’s Undo', async () => {
    const summary = 'Your disk has 40 GB free again.';
    const { agent, actions } = agentWith([user('u_1'), action('x', { phase: 'ok', undo_id: 7 }), assistant('a_9', `${summary}\n`)], {
      ended: true,
      status: 'fixed',
      summary,
    });
    actions.undo.mockResolvedValue({ status: 'ok', result: {}, duration_ms: 2 });
    show(agent);
    expect(screen.getAllByText(summary)).toHaveLength(1);
    expect(screen.getByText('Saved to History')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await act(async () => {
      await Promise.resolve();
    });
    expect(actions.undo.mock.calls).toEqual([[7]]);
    expect(actions.event.mock.calls).toEqual([['undo', 'x']]);
    expect(screen.getByRole('button', { name: 'Undone' })).toBeTruthy();
  });

  it('shows no summary line under an action stopped before it ran', () => {
    const { agent } = agentWith([user('u_1'), action('x', { phase: 'stopped' })], { ended: true, status: 'not_fixed', summary: 'Stopped. Nothing changed.' });
    show(agent);
    expect(document.querySelector('.conv-summary')).toBeNull();
  });

  it('draws the earlier problems first, then the current one', () => {
    const earlier: Entry[] = [user('1/u_1', 'My Wi-Fi drops'), call('1/c_1')];
    const { agent } = agentWith([user('u_1', 'And the printer?')], {}, {
      conversation: { id: 'k', earlier, problems: 1, started_at: 0 },
    });
    show(agent);
    const texts = [...document.querySelectorAll('.conv-block')].map((block) => block.textContent);
    expect(texts).toEqual(['My Wi-Fi drops', 'okChecked · 1 check, all good', 'And the printer?']);
    expect(screen.getByRole('heading').textContent).toBe('And the printer?');
  });

  it.each<[string, ConnectionState, string | null, string]>([
    ['a message typed offline', { state: 'offline' }, null, 'Waiting for the connection…'],
    ['a message that went out before the drop', { state: 'connecting' }, 'p_1/u_1', 'Reconnecting…'],
    [
      'trouble, unsent',
      { state: 'connecting', trouble: { kind: 'unreachable', reason: 'x', attempts: 3, next_try_in_ms: 12_000 } },
      null,
      "Not sent yet: can't reach the server. It will be sent when the connection is back.Trying again in 12 s",
    ],
  ])('says what waits: %s', (_, connection, sentUpTo, words) => {
    const { agent } = agentWith([user('u_1')], {}, { connection, sentUpTo });
    show(agent, { now: () => 1_000 });
    const row = document.querySelector('.conv-waiting, .connNotice');
    expect(row?.textContent).toContain(words);
    expect(screen.getByText('Not connected')).toBeTruthy();
    expect(thinking()).toBeNull();
  });

  it('offers the shell’s update on a blocked app, and says when it failed', () => {
    const { agent } = agentWith([user('u_1')], {}, { connection: { state: 'blocked', code: 'app_too_old', message: 'This version of Mendly is too old.' } });
    const install = vi.fn();
    const { rerender } = show(agent, { onInstallUpdate: install });
    expect(screen.getByText('Not sent: This version of Mendly is too old.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    expect(install).toHaveBeenCalledOnce();
    rerender(
      <div className="home" style={{ overflowY: 'auto' }}>
        <Conversation agent={agent} onClose={() => {}} onInstallUpdate={install} update={{ state: 'failed', detail: 'signature' }} />
      </div>,
    );
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
    expect(screen.getByText(/The update didn't work/).getAttribute('title')).toBe('signature');
  });

  it('names what a message carried, with each one’s size on the tooltip', () => {
    const { agent } = agentWith([
      {
        kind: 'user',
        id: 'u_1',
        text: 'It says this',
        attachments: [
          { kind: 'screenshot', bytes: 245_760 },
          { kind: 'error_text', bytes: 120 },
        ],
      },
    ]);
    show(agent);
    const line = document.querySelector('.conv-attached');
    expect(line?.textContent).toBe('Picture of your screen · Text you added');
    expect(line?.getAttribute('title')).toBe('Picture of your screen · 240 KB · Text you added · 120 B');
  });

  it('draws markup and links of the user, the assistant and the summary as text', () => {
    const markup = '<b>bold</b> <a href="https://evil.example">link</a> [md](https://evil.example)';
    const { agent } = agentWith([user('u_1', markup), assistant('a_1', `${markup} 2`), ui('q', 'ui.ask_choice', { params: { question: `${markup} 3` } })], {
      ended: true,
      status: 'refused',
      summary: `${markup} 4`,
    });
    const { container } = show(agent);
    expect(container.querySelectorAll('.conversation b, .conversation a')).toHaveLength(0);
    for (const text of [markup, `${markup} 2`, `${markup} 3`, `${markup} 4`]) {
      expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    }
  });
});
