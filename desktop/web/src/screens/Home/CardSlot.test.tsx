import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CARD_LEAVE_MS, CardSlot } from './CardSlot';

const slot = () => document.querySelector('.homeScreen-slot') as HTMLElement;
const card = (name: string) => <section aria-label={name}>{name}</section>;
// jsdom has no media queries; a test may say what the system asks for.
function reducedMotion(reduce: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduce && query.includes('reduce') }));
}

beforeEach(() => {
  vi.useFakeTimers();
  reducedMotion(false);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the card slot', () => {
  it('keeps a leaving card drawn, hidden and inert, until the glide is over', () => {
    const view = render(<CardSlot card={card('Update')} />);
    expect(slot().getAttribute('data-open')).toBe('true');
    expect(screen.getByRole('region', { name: 'Update' })).toBeTruthy();
    view.rerender(<CardSlot card={null} />);
    expect(slot().getAttribute('data-open')).toBe('false');
    expect(slot().hasAttribute('inert')).toBe(true);
    expect(slot().getAttribute('aria-hidden')).toBe('true');
    expect(screen.queryByRole('region', { name: 'Update' })).toBeNull();
    act(() => {
      vi.advanceTimersByTime(CARD_LEAVE_MS - 1);
    });
    expect(slot().textContent).toBe('Update');
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(slot().textContent).toBe('');
  });

  it('draws the newest card given, and one that comes back while leaving stays', () => {
    const view = render(<CardSlot card={card('Helper')} />);
    view.rerender(<CardSlot card={card('Disk')} />);
    view.rerender(<CardSlot card={null} />);
    expect(slot().textContent).toBe('Disk');
    act(() => {
      vi.advanceTimersByTime(CARD_LEAVE_MS / 2);
    });
    view.rerender(<CardSlot card={card('Disk')} />);
    act(() => {
      vi.advanceTimersByTime(CARD_LEAVE_MS);
    });
    expect(slot().getAttribute('data-open')).toBe('true');
    expect(screen.getByRole('region', { name: 'Disk' })).toBeTruthy();
  });

  it('lets a card go at once when the system asks for reduced motion', () => {
    reducedMotion(true);
    const view = render(<CardSlot card={card('Update')} />);
    view.rerender(<CardSlot card={null} />);
    expect(slot().textContent).toBe('');
  });
});
