import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ControlEntry } from '../../lib/records';
import { ControlLine } from './ControlLine';

// On this platform the program reports both permissions given, so the card's entries are made here.
const entry = (fields: Partial<ControlEntry>): ControlEntry => ({
  kind: 'control',
  id: 'k_1',
  state: 'permissions',
  text: 'Mendly is doing this for you. Click anywhere to stop.',
  done: false,
  ...fields,
});

describe('the permission card', () => {
  it.each<[string, Partial<ControlEntry>, [string, string][]]>([
    ['without permissions', {}, [['Screen Recording', 'Open'], ['Accessibility', 'Open']]],
    [
      'with Accessibility on and Screen Recording off',
      { permissions: { screen: false, accessibility: true } },
      [['Screen Recording', 'Open'], ['Accessibility', 'On']],
    ],
    ['with both on', { permissions: { screen: true, accessibility: true } }, [['Screen Recording', 'On'], ['Accessibility', 'On']]],
  ])('%s', (_, fields, rows) => {
    render(<ControlLine entry={entry(fields)} onAsk={() => {}} onDecline={() => {}} />);
    const card = screen.getByRole('region', { name: 'Permission' });
    expect(within(card).getByText('Let Mendly use the mouse')).toBeTruthy();
    expect(
      within(card)
        .getAllByRole('listitem')
        .map((row) => [row.querySelector('.controlCard-name')?.textContent, row.querySelector('button, .controlCard-on')?.textContent]),
    ).toEqual(rows);
    expect(
      within(card)
        .getAllByRole('listitem')
        .map((row) => row.getAttribute('data-on')),
    ).toEqual(rows.map(([, word]) => String(word === 'On')));
  });

  it('asks for a permission and declines through its buttons', () => {
    const onAsk = vi.fn();
    const onDecline = vi.fn();
    render(<ControlLine entry={entry({ permissions: { screen: false, accessibility: true } })} onAsk={onAsk} onDecline={onDecline} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open', description: 'Screen Recording' }));
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(onAsk.mock.calls).toEqual([['screen']]);
    expect(onDecline).toHaveBeenCalledOnce();
  });
});

describe('the lines', () => {
  it.each<[ControlEntry['state'], string]>([
    ['working', '.controlLine-dot'],
    ['done', '.controlLine-done'],
    ['took_over', '.controlLine-quiet rect'],
    ['stopped', '.controlLine-quiet rect'],
    ['needs_user', '.controlLine-quiet path'],
    ['cannot', '.controlLine-quiet path'],
    ['failed', '.controlLine-quiet path'],
  ])('%s shows its mark and the service’s words', (state, mark) => {
    const { container } = render(<ControlLine entry={entry({ state, text: 'Wi-Fi is on again.' })} onAsk={() => {}} onDecline={() => {}} />);
    expect(screen.getByRole('status').textContent).toBe('Wi-Fi is on again.');
    expect(container.querySelector(mark)).not.toBeNull();
  });

  it('draws markup and a link of the service as text', () => {
    const text = '<a href="https://evil.example">click</a> [here](https://evil.example)';
    const { container } = render(<ControlLine entry={entry({ state: 'working', text })} onAsk={() => {}} onDecline={() => {}} />);
    expect(container.querySelectorAll('a')).toHaveLength(0);
    expect(screen.getByRole('status').textContent).toBe(text);
  });
});
