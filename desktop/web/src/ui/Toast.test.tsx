import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toast, TOAST_MS, useToast } from './Toast';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('useToast', () => {
  it('keeps a message 2,800 ms', () => {
    const { result } = renderHook(() => useToast());
    act(() => result.current.show('The update did not install. Try again later.'));
    act(() => {
      vi.advanceTimersByTime(TOAST_MS - 1);
    });
    expect(result.current.message).toBe('The update did not install. Try again later.');
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(result.current.message).toBeNull();
  });

  it('replaces the message and keeps the new one a full 2,800 ms again', () => {
    const { result } = renderHook(() => useToast());
    act(() => result.current.show('first'));
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    act(() => result.current.show('second'));
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    expect(result.current.message).toBe('second');
    act(() => {
      vi.advanceTimersByTime(TOAST_MS - 2000 - 1);
    });
    expect(result.current.message).toBe('second');
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(result.current.message).toBeNull();
  });

  it('takes another duration', () => {
    const { result } = renderHook(() => useToast(500));
    act(() => result.current.show('short'));
    act(() => {
      vi.advanceTimersByTime(500);
    });
    expect(result.current.message).toBeNull();
  });

  it('stops its timer with the screen', () => {
    const { result, unmount } = renderHook(() => useToast());
    act(() => result.current.show('gone soon'));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('Toast', () => {
  it('announces its message as a status, and nothing without one', () => {
    const { rerender } = render(<Toast message={null} />);
    expect(screen.getByRole('status').textContent).toBe('');
    rerender(<Toast message="Saved." />);
    expect(screen.getByRole('status').textContent).toBe('Saved.');
  });
});
