import { shell } from '../../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n';
import type { ConnectionState, SessionInfo } from '../../lib/records';
import type { ScanState } from '../../lib/scan';
import { Home, type HomeProps } from './Home';

const SESSION: SessionInfo = { email: 'ann@example.com', server_version: '1.0' };
const scanState = (): ScanState => ({ scan: null, scanning: false, unavailable: false, error: null, rescan: vi.fn() });

function home(over: Partial<HomeProps> = {}) {
  const props: HomeProps = {
    connection: { state: 'online' },
    session: SESSION,
    scan: scanState(),
    helperDone: true,
    watch: { status: null, putOff: vi.fn() },
    update: { state: 'idle' },
    updateOffered: false,
    problemEndedAt: null,
    start: vi.fn(() => Promise.resolve(true)),
    rescue: vi.fn(() => Promise.resolve(true)),
    retry: vi.fn(),
    installUpdate: vi.fn(),
    updateLater: vi.fn(),
    helperReady: vi.fn(),
    openHistory: vi.fn(),
    openSettings: vi.fn(),
    ...over,
  };
  const view = render(<Home {...props} />);
  return { props, view };
}
async function settle() {
  await act(async () => {
    for (let i = 0; i < 6; i += 1) {
      await Promise.resolve();
    }
  });
}
const box = () => screen.getByRole('textbox');
const choices = () => document.querySelector('.homeScreen-choices');

beforeEach(() => {
  shell.calls.length = 0;
  shell.respond(() => null);
  setLanguage('en');
});

describe('Home', () => {
  it('sends the trimmed text with source bar and keeps it in the box', async () => {
    const { props } = home();
    expect(document.activeElement).toBe(box());
    fireEvent.change(box(), { target: { value: '  my mouse is stuck  ' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await settle();
    expect(props.start).toHaveBeenCalledWith('my mouse is stuck', 'bar', []);
    expect(box()).toHaveProperty('value', '  my mouse is stuck  ');
  });

  it.each([
    ['My Wi-Fi keeps cutting out', 'chip'],
    ["My printer won't print", 'chip'],
    ['My PC is slow', 'chip'],
    ['Check my whole PC', 'scan'],
  ])('"%s" starts with source %s', (words, source) => {
    const { props } = home();
    fireEvent.click(screen.getByRole('button', { name: words }));
    expect(props.start).toHaveBeenCalledWith(words, source, []);
  });

  it('fades the choices out on typed text and brings them back when it is cleared', () => {
    home();
    expect(choices()?.getAttribute('data-hidden')).toBe('false');
    fireEvent.change(box(), { target: { value: 'x' } });
    expect(choices()?.getAttribute('data-hidden')).toBe('true');
    expect(screen.getByRole('button', { name: 'Check my whole PC' })).toHaveProperty('disabled', true);
    fireEvent.change(box(), { target: { value: '   ' } });
    expect(choices()?.getAttribute('data-hidden')).toBe('false');
  });

  it('shows the update screen for a program too old, with the failed line naming the web site', () => {
    const blocked: ConnectionState = { state: 'blocked', code: 'app_too_old', message: 'Please update.' };
    const { props } = home({ connection: blocked, update: { state: 'failed', detail: 'no installer' } });
    expect(screen.getByRole('heading').textContent).toBe('Mendly needs an update');
    const line = screen.getByText(/^The update didn't work\./);
    expect(line.textContent).toBe("The update didn't work. Try again in a few minutes, or download Mendly again from https://mendly.example.");
    expect(line.getAttribute('title')).toBe('no installer');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(props.installUpdate).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('shows another block with the service words and no button', () => {
    home({ connection: { state: 'blocked', code: 'rate_limited', message: 'Too many tries. Wait a minute.' } });
    expect(screen.getByRole('heading').textContent).toBe("Mendly can't connect");
    expect(screen.getByText('Too many tries. Wait a minute.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Update now' })).toBeNull();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('keeps the connection notice with Trying… when Try again leaves a silent program connecting', () => {
    const stopped: ConnectionState = { state: 'offline', trouble: { kind: 'refused', reason: 'refused', attempts: 5 } };
    const { props, view } = home({ connection: stopped, session: null });
    expect(screen.getByText("Can't connect to Mendly right now")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(props.retry).toHaveBeenCalledTimes(1);
    view.rerender(<Home {...props} connection={{ state: 'connecting' }} />);
    expect(screen.getByText("Can't connect to Mendly right now")).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Trying…' })).toHaveProperty('disabled', true);
    expect(screen.getByText('Mendly keeps trying by itself.')).toBeTruthy();
    view.rerender(<Home {...props} connection={{ state: 'online' }} />);
    // Closing: still drawn while the slot glides shut, but hidden and inert.
    expect(screen.queryByRole('region', { name: "Can't connect to Mendly right now" })).toBeNull();
  });

  it('keeps the same box, its text and its caret while a card comes and goes', () => {
    const stopped: ConnectionState = { state: 'offline', trouble: { kind: 'refused', reason: 'refused', attempts: 5 } };
    const { props, view } = home();
    const field = box() as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: 'the sound is gone' } });
    field.setSelectionRange(4, 4);
    view.rerender(<Home {...props} connection={stopped} session={null} />);
    expect(screen.getByRole('region', { name: "Can't connect to Mendly right now" })).toBeTruthy();
    view.rerender(<Home {...props} />);
    expect(box()).toBe(field);
    expect([field.value, field.selectionStart, document.activeElement]).toEqual(['the sound is gone', 4, field]);
  });

  it('moves the window from the toolbar, not from the buttons in it', () => {
    const bridge = window.__MENDLY_BRIDGE__;
    if (bridge === undefined) {
      throw new Error('no bridge');
    }
    const drag = vi.spyOn(bridge, 'startDragging');
    const maximize = vi.spyOn(bridge, 'toggleMaximize');
    home();
    const toolbar = document.querySelector('.homeScreen-toolbar') as Element;
    fireEvent.mouseDown(screen.getByRole('button', { name: 'History' }), { button: 0, detail: 1 });
    fireEvent.doubleClick(screen.getByRole('button', { name: 'Settings' }));
    expect([drag.mock.calls.length, maximize.mock.calls.length]).toEqual([0, 0]);
    fireEvent.mouseDown(toolbar, { button: 0, detail: 1 });
    fireEvent.doubleClick(toolbar);
    expect([drag.mock.calls.length, maximize.mock.calls.length]).toEqual([1, 1]);
  });

  it('puts a watch card off by its key and asks its own question without the attachments', () => {
    const putOff = vi.fn();
    const scan = { ...scanState(), scan: { at: 1, result: { attention: [{ area: 'disk' as const, severity: 'crit' as const }] } } };
    const { props } = home({ scan, watch: { status: null, putOff } });
    expect(screen.getByText('Your PC is almost out of space')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Free up space' }));
    expect(props.start).toHaveBeenCalledWith('Free up space on my PC', 'chip');
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(putOff).toHaveBeenCalledWith('disk_full');
  });
});
