import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS_APP } from '../lib/env';
import type { CallEntry } from '../lib/records';
import { action, call, NO_ANSWER, ui } from '../test/calls';
import { CallCard, type CardActions } from './CallCard';
import { CallSteps } from './CallSteps';

const PC = { name: 'Settings', macosMajor: 13 };

// Records the commands in the order the card sends them; `failing` rejects.
function recorder(failing: string[] = []) {
  const sent: unknown[][] = [];
  const step = (name: string) =>
    vi.fn((...args: unknown[]) => {
      sent.push([name, ...args]);
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the program rejects with its text
      return failing.includes(name) ? Promise.reject('No such page.') : Promise.resolve(null);
    });
  const actions = {
    decide: step('decide'),
    answer: step('answer'),
    event: step('event'),
    openSettings: step('openSettings'),
  } as unknown as CardActions;
  return { sent, actions };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) {
      await Promise.resolve();
    }
  });
}

describe('the approval card', () => {
  it.each([
    ['Fix it', ['decide', 'a_1', true, false]],
    ['Not now', ['decide', 'a_1', false, false]],
  ])('%s sends the decision, never an always-allow', (button, sent) => {
    const { actions, sent: log } = recorder();
    render(<CallCard call={action('a_1', { phase: 'awaiting_approval', why: 'Your disk is nearly full.' })} actions={actions} settingsApp={PC} />);
    const card = screen.getByRole('region', { name: 'Needs your OK' });
    expect(within(card).getByText('Clean up junk')).toBeTruthy();
    expect(within(card).getByText('Your disk is nearly full.')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: button }));
    expect(log).toEqual([sent]);
  });

  it.each<[string, Partial<CallEntry>, string]>([
    ['denied', { phase: 'denied' }, 'Skipped. Nothing changed.'],
    ['approved and failed', { phase: 'error' }, 'Approved'],
    ['closed without an answer', { phase: 'timeout', error: NO_ANSWER }, 'No answer in time. Nothing changed.'],
  ])('once %s shows its note in place of the buttons', (_, fields, note) => {
    render(<CallCard call={action('a_1', fields)} actions={recorder().actions} settingsApp={PC} />);
    const card = screen.getByRole('region', { name: 'Needs your OK' });
    expect(card.getAttribute('data-decided')).toBe('true');
    expect(within(card).getByRole('status').textContent).toBe(note);
    expect(within(card).queryAllByRole('button')).toEqual([]);
  });

  it('puts the blocked line under a blocked call', () => {
    render(<CallCard call={action('a_1', { phase: 'blocked', blocked_reason: 'policy' })} actions={recorder().actions} settingsApp={PC} />);
    expect(screen.getByText('Not done.')).toBeTruthy();
    expect(screen.getByText("This couldn't be done right now. Nothing changed.")).toBeTruthy();
  });

  it('shows the pills in their order', () => {
    render(
      <CallCard
        call={action('a_1', { phase: 'awaiting_approval', risk: 'low', undo: { strategy: 'snapshot', note: '' }, needs_admin: true })}
        actions={recorder().actions}
        settingsApp={PC}
      />,
    );
    expect([...document.querySelectorAll('.pill')].map((pill) => pill.textContent)).toEqual(['Safe', 'Can be undone', 'Needs admin rights']);
  });
});

describe('the question card', () => {
  const choices = [
    { id: 'home', label: 'At home' },
    { id: 'work', label: 'At work' },
  ];

  it('answers with the chosen chip', () => {
    const { actions, sent } = recorder();
    render(<CallCard call={ui('q_1', 'ui.ask_choice', { params: { question: 'Where are you?', choices } })} actions={actions} settingsApp={PC} />);
    expect(screen.getByRole('group', { name: 'Where are you?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'At work' }));
    expect(sent).toEqual([['answer', 'q_1', { choice: 'work' }]]);
  });

  it('shows the answer chosen and every chip disabled', () => {
    render(
      <CallCard call={ui('q_1', 'ui.ask_choice', { params: { choices }, phase: 'ok', result: { choice: 'home' } })} actions={recorder().actions} settingsApp={PC} />,
    );
    const home = screen.getByRole<HTMLButtonElement>('button', { name: 'At home' });
    const work = screen.getByRole<HTMLButtonElement>('button', { name: 'At work' });
    expect([home.getAttribute('aria-pressed'), home.disabled, work.getAttribute('aria-pressed'), work.disabled]).toEqual(['true', true, 'false', true]);
  });

  it('says when the service closed the question', () => {
    render(
      <CallCard call={ui('q_1', 'ui.ask_choice', { params: { choices }, phase: 'timeout', error: NO_ANSWER })} actions={recorder().actions} settingsApp={PC} />,
    );
    expect(screen.getByText('No answer in time')).toBeTruthy();
    expect((screen.getByRole<HTMLButtonElement>('button', { name: 'At home' })).disabled).toBe(true);
  });
});

describe('the steps card', () => {
  const steps = ui('s_1', 'ui.show_steps', { params: { title: 'Restart the router', steps: ['Unplug it', 'Wait 10 seconds'] } });

  it('lists the steps and sends Done’s answer before steps_done', async () => {
    const { actions, sent } = recorder();
    render(<CallCard call={steps} actions={actions} settingsApp={PC} />);
    const card = screen.getByRole('region', { name: 'Do this' });
    expect(within(card).getAllByRole('listitem').map((item) => item.textContent)).toEqual(['Unplug it', 'Wait 10 seconds']);
    fireEvent.click(within(card).getByRole('button', { name: 'Done' }));
    await settle();
    expect(sent).toEqual([
      ['answer', 's_1', { done: true }],
      ['event', 'steps_done', 's_1'],
    ]);
  });

  it('tells the service nothing when the program did not take the answer', async () => {
    const { actions, sent } = recorder(['answer']);
    render(<CallCard call={steps} actions={actions} settingsApp={PC} />);
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await settle();
    expect(sent).toEqual([['answer', 's_1', { done: true }]]);
  });

  it('sends Skip’s answer and no event', async () => {
    const { actions, sent } = recorder();
    render(<CallCard call={steps} actions={actions} settingsApp={PC} />);
    fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    await settle();
    expect(sent).toEqual([['answer', 's_1', { done: false }]]);
  });

  it.each<[Partial<CallEntry>, string]>([
    [{ phase: 'ok', result: { done: true } }, 'Done'],
    [{ phase: 'ok', result: { done: false } }, 'Skipped'],
    [{ phase: 'timeout', error: NO_ANSWER }, 'No answer in time'],
  ])('reads its note once answered (%j)', (fields, note) => {
    render(<CallCard call={{ ...steps, ...fields }} actions={recorder().actions} settingsApp={PC} />);
    expect(screen.getByRole('status').textContent).toBe(note);
  });
});

describe('the Settings card', () => {
  const printers = ui('o_1', 'ui.open_settings', { params: { page: 'printers', note: 'Look for your printer in the list.' } });

  it('opens the page, then answers opened and tells the service', async () => {
    const { actions, sent } = recorder();
    render(<CallCard call={printers} actions={actions} settingsApp={PC} />);
    const card = screen.getByRole('region', { name: 'Settings' });
    expect(within(card).getByText('Open Printers & Scanners')).toBeTruthy();
    expect(within(card).getByText('Look for your printer in the list.')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Open Settings' }));
    await settle();
    expect(sent).toEqual([
      ['openSettings', 'printers'],
      ['answer', 'o_1', { opened: true }],
      ['event', 'opened_settings', 'o_1'],
    ]);
  });

  it('answers not opened when the page cannot be opened', async () => {
    const { actions, sent } = recorder(['openSettings']);
    render(<CallCard call={ui('o_1', 'ui.open_settings', { params: { page: 'screen_time' } })} actions={actions} settingsApp={PC} />);
    expect(screen.getByText('Open Screen Time')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open Settings' }));
    await settle();
    expect(sent).toEqual([
      ['openSettings', 'screen_time'],
      ['answer', 'o_1', { opened: false }],
    ]);
  });

  it.each<[Partial<CallEntry>, string]>([
    [{ phase: 'ok', result: { opened: true } }, 'Opened'],
    [{ phase: 'ok', result: { opened: false } }, 'Skipped'],
  ])('reads its note once answered (%j)', (fields, note) => {
    render(<CallCard call={{ ...printers, ...fields }} actions={recorder().actions} settingsApp={DEFAULT_SETTINGS_APP} />);
    expect(screen.getByRole('status').textContent).toBe(note);
  });
});

describe('a step group', () => {
  it('stays closed until its line is clicked, even as its steps change', () => {
    const ongoing = new Set<string>();
    const { rerender } = render(<CallSteps calls={[call('c_1', { phase: 'running' })]} ongoing={ongoing} />);
    const line = screen.getByRole('button', { name: /Checking…/ });
    expect(line.getAttribute('aria-expanded')).toBe('false');
    rerender(<CallSteps calls={[call('c_1'), call('c_2', { phase: 'error' })]} ongoing={ongoing} />);
    expect(screen.queryByRole('list')).toBeNull();
    const done = screen.getByRole('button', { name: /Checked · 2 checks, 1 needs attention/ });
    fireEvent.click(done);
    expect(done.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getAllByRole('listitem').map((row) => row.textContent)).toEqual(['okNetwork status', 'failedNetwork statusfailed']);
  });
});

// The service's texts hold anything: each is drawn as the text it is.
describe('texts of the service', () => {
  const MARKUP = '<b>bold</b> <img src=x onerror="alert(1)"> [link](https://evil.example) https://evil.example';
  it.each<[string, CallEntry]>([
    ['a reason', action('a_1', { phase: 'awaiting_approval', why: MARKUP })],
    ['a summary', action('a_1', { phase: 'awaiting_approval', summary: MARKUP })],
    ['a title of a newer function', action('a_1', { function: 'x.new', title: MARKUP, phase: 'awaiting_approval' })],
    ['a question', ui('q_1', 'ui.ask_choice', { params: { question: MARKUP, choices: [] } })],
    ['a choice', ui('q_1', 'ui.ask_choice', { params: { question: 'Q', choices: [{ id: 'x', label: MARKUP }] } })],
    ['a steps card title', ui('s_1', 'ui.show_steps', { params: { title: MARKUP, steps: [] } })],
    ['a step', ui('s_1', 'ui.show_steps', { params: { title: 'T', steps: [MARKUP] } })],
    ['a Settings note', ui('o_1', 'ui.open_settings', { params: { page: 'printers', note: MARKUP } })],
  ])('%s', (_, entry) => {
    const { container } = render(<CallCard call={entry} actions={recorder().actions} settingsApp={PC} />);
    expect(container.querySelectorAll('b, img, a, script')).toHaveLength(0);
    expect(screen.getByText(MARKUP)).toBeTruthy();
  });
});
