import { shell } from '../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Shell } from './Shell';
import { useShellModel } from './useShell';

// Screens that count how long they have been shown (a timer that must pause while Settings
// covers them) and keep what was typed; they open and close Settings like the real ones.
vi.mock('./frames', () => {
  function Screen({ name }: { name: string }) {
    const { handlers } = useShellModel();
    const [typed, setTyped] = useState('');
    const [ticks, setTicks] = useState(0);
    useEffect(() => {
      const timer = setInterval(() => setTicks((n) => n + 1), 1_000);
      return () => clearInterval(timer);
    }, []);
    return (
      <div className="home" data-screen={name}>
        <input aria-label={`${name} box`} value={typed} onChange={(event) => setTyped(event.target.value)} />
        <output aria-label={`${name} ticks`}>{ticks}</output>
        <button type="button" onClick={handlers.openSettings}>
          settings
        </button>
      </div>
    );
  }
  return {
    HomeFrame: () => <Screen name="home" />,
    ConversationFrame: () => <Screen name="conversation" />,
    SettingsFrame: () => {
      const { handlers, settings } = useShellModel();
      return (
        <div className="home" data-screen="settings" data-section={settings}>
          <button type="button" onClick={handlers.closeSettings}>
            back
          </button>
        </div>
      );
    },
  };
});

afterEach(() => {
  vi.useRealTimers();
  shell.calls.length = 0;
});

describe('the main window under Settings', () => {
  it('keeps the screen under Settings mounted and hidden, its timers paused, its text kept', async () => {
    vi.useFakeTimers();
    shell.respond((cmd) => {
      switch (cmd) {
        case 'auth_state':
          return { state: 'signed_in', email: 'ana@example.com', device_id: 'd_1' };
        case 'snapshot':
          return { connection: { state: 'online' } };
        case 'scan_last':
          return { at: Date.now(), result: { attention: [] } };
        default:
          return null;
      }
    });
    render(<Shell />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.change(screen.getByRole('textbox', { name: 'home box' }), { target: { value: 'my printer' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_000);
    });
    expect(screen.getByLabelText('home ticks').textContent).toBe('3');

    fireEvent.click(screen.getByRole('button', { name: 'settings' }));
    const home = document.querySelector('[data-screen="home"]') as HTMLElement;
    expect(home.style.display).toBe('none');
    expect(document.querySelector('[data-screen="settings"]')?.getAttribute('data-section')).toBe('permissions');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
    });

    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    expect(document.querySelector('[data-screen="settings"]')).toBeNull();
    expect(home.style.display).toBe('');
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'home box' }).value).toBe('my printer');
    expect(screen.getByLabelText('home ticks').textContent).toBe('3');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(screen.getByLabelText('home ticks').textContent).toBe('4');
  });
});
