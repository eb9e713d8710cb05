// The reply bar's picture button inside the program, until the simulated snipping answers with
// pictures: a cancelled pick adds nothing, a failure shows the program's words.
import { shell } from '../../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AGENT_ACTIONS, EMPTY_AGENT } from '../../lib/agent';
import { rejectWith } from '../../test/bridge';
import { Conversation } from './Conversation';

const agent = {
  state: {
    ...EMPTY_AGENT,
    connection: { state: 'online' as const },
    problem: { problem_id: 'p_1', status: 'waiting_for_user' as const, ended: false },
    entries: [],
  },
  actions: AGENT_ACTIONS,
};

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) {
      await Promise.resolve();
    }
  });
}

describe('the picture button', () => {
  it('adds nothing for a cancelled pick and shows a failure in the strip', async () => {
    shell.respond(() => null);
    render(<Conversation agent={agent} onClose={() => {}} />);
    const button = screen.getByRole('button', { name: 'Add a screenshot' });
    fireEvent.click(button);
    await settle();
    expect(document.querySelector('.attachStrip')).toBeNull();

    shell.respond((cmd) => (cmd === 'capture_window' ? rejectWith('Screen clipping is not available here.') : null));
    fireEvent.click(button);
    await settle();
    expect(screen.getByText('Screen clipping is not available here.')).toBeTruthy();
    expect(shell.calls.filter((call) => call.cmd === 'capture_window')).toHaveLength(2);
  });
});
