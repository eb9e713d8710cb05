import { shell } from '../../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n';
import { Shell } from '../../App/Shell';

// Home inside the real shell, whose start waits for the program's answer: what the user presses
// meanwhile must not start a second problem (it would end the one just started).
let answer: (id: string) => void = () => {};
beforeEach(() => {
  shell.calls.length = 0;
  setLanguage('en');
  shell.respond((cmd) => {
    switch (cmd) {
      case 'auth_state':
        return { state: 'signed_in', email: 'ana@example.com', device_id: 'd_1' };
      case 'snapshot':
        return { connection: { state: 'online' } };
      // A disk under 5 GB free: the card "Your PC is almost out of space".
      case 'scan_last':
        return { at: Date.now(), result: { attention: [{ area: 'disk', severity: 'crit' }] } };
      case 'watch_status':
        return { on: true, busy: null, put_off: {} };
      case 'helper_status':
        return { state: 'enabled', reachable: true };
      case 'language_get':
        return { choice: 'auto', system: ['en-US'], language: 'en' };
      case 'start_problem':
        return new Promise<string>((resolve) => (answer = resolve));
      default:
        return null;
    }
  });
});
async function settle() {
  await act(async () => {
    for (let i = 0; i < 8; i += 1) {
      await Promise.resolve();
    }
  });
}
const box = () => screen.getByRole('textbox');
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const started = () => shell.calls.filter((call) => call.cmd === 'start_problem').map((call) => call.args);

describe('Home while a start waits for the program', () => {
  it.each([
    {
      note: 'a held Enter: the key repeats',
      act: () => {
        fireEvent.change(box(), { target: { value: 'my mouse is stuck' } });
        fireEvent.keyDown(box(), { key: 'Enter' });
        for (let i = 0; i < 4; i += 1) {
          fireEvent.keyDown(box(), { key: 'Enter', repeat: true });
        }
      },
      want: { text: 'my mouse is stuck', source: 'bar', attachments: [] },
    },
    {
      note: 'a double click on a choice',
      act: () => {
        const choice = screen.getByRole('button', { name: 'Check my whole PC' });
        fireEvent.click(choice);
        fireEvent.click(choice);
        fireEvent.doubleClick(choice);
      },
      want: { text: 'Check my whole PC', source: 'scan', attachments: [] },
    },
    {
      note: 'a card and a choice pressed after Enter',
      act: () => {
        fireEvent.change(box(), { target: { value: 'printer' } });
        fireEvent.keyDown(box(), { key: 'Enter' });
        press('Free up space');
        fireEvent.change(box(), { target: { value: '' } });
        press('My PC is slow');
      },
      want: { text: 'printer', source: 'bar', attachments: [] },
    },
  ])('starts one problem for $note', async ({ act: presses, want }) => {
    render(<Shell />);
    await settle();
    expect(screen.getByText('Your PC is almost out of space')).toBeTruthy();
    presses();
    await settle();
    expect(started()).toEqual([want]);
    // Until the program reports the problem, Home stays with its card and choices pressable.
    expect(screen.getByRole('button', { name: 'Free up space' })).toHaveProperty('disabled', false);
    await act(async () => {
      answer('p_1');
      await Promise.resolve();
    });
    await settle();
    // The answer is in: the next press starts again.
    press('Free up space');
    await settle();
    expect(started()).toEqual([want, { text: 'Free up space on my PC', source: 'chip', attachments: [] }]);
  });
});
