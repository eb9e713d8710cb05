import { shell } from '../../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n';
import { rejectWith } from '../../test/bridge';
import { QuickBar } from './QuickBar';

const asked = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const box = () => screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'Describe a problem' });
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) {
      await Promise.resolve();
    }
  });
}

// jsdom lays nothing out: a stand-in for the size watching, with the heights the test gives.
let observed: (() => void) | null = null;
let height = 92;
class FakeResizeObserver {
  constructor(callback: () => void) {
    observed = callback;
  }
  observe(target: Element) {
    vi.spyOn(target, 'getBoundingClientRect').mockImplementation(() => ({ height }) as DOMRect);
    observed?.();
  }
  disconnect() {
    observed = null;
  }
}

beforeEach(() => {
  shell.calls.length = 0;
  shell.respond(() => null);
  height = 92;
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
});
afterEach(() => {
  setLanguage('en');
});

describe('the quick bar', () => {
  it('hands the trimmed text to the program with its line breaks and empties the box', () => {
    render(<QuickBar />);
    expect(box().placeholder).toBe("What's wrong with your PC?");
    expect(document.activeElement).toBe(box());
    fireEvent.change(box(), { target: { value: '  the printer\nshows an error  ' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(asked('quick_submit')).toEqual([{ text: 'the printer\nshows an error' }]);
    expect(box().value).toBe('');
    // Enter on a blank box does nothing.
    fireEvent.change(box(), { target: { value: '   ' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(asked('quick_submit')).toHaveLength(1);
  });

  it.each([
    ['an Escape hides the bar', { key: 'Escape' }, 1],
    ['an Escape that cancels a composition does not', { key: 'Escape', isComposing: true }, 0],
    ['nor one with the composition key code', { key: 'Escape', keyCode: 229 }, 0],
    ['another key does not', { key: 'a' }, 0],
  ])('%s', (_, init, hides) => {
    render(<QuickBar />);
    fireEvent.change(box(), { target: { value: 'typed' } });
    fireEvent.keyDown(box(), init);
    expect(asked('quick_hide')).toHaveLength(hides);
    expect(box().value).toBe('typed');
  });

  it('builds a fresh, focused box each time the program shows it', async () => {
    render(<QuickBar />);
    const first = box();
    fireEvent.change(first, { target: { value: 'half a sentence' } });
    first.blur();
    act(() => shell.emit('quick_shown', null));
    await settle();
    expect(box()).not.toBe(first);
    expect(box().value).toBe('');
    expect(document.activeElement).toBe(box());
  });

  it('asks for the content’s height whenever it changes, starting at one line', () => {
    render(<QuickBar />);
    expect(asked('quick_resize')).toEqual([{ height: 92 }]);
    height = 113.2;
    act(() => observed?.());
    act(() => observed?.());
    expect(asked('quick_resize')).toEqual([{ height: 92 }, { height: 114 }]);
  });

  it('keeps the box to one line once the program refuses a resize', async () => {
    shell.respond((cmd) => (cmd === 'quick_resize' ? rejectWith('Command quick_resize not found') : null));
    render(<QuickBar />);
    const bar = () => box().closest('form') as HTMLFormElement;
    expect(bar().style.getPropertyValue('--bar-lines')).toBe('6');
    await settle();
    expect(bar().style.getPropertyValue('--bar-lines')).toBe('1');
  });

  it('keeps its hint in every language', () => {
    setLanguage('fr');
    render(<QuickBar />);
    expect(screen.getByText('Enter opens Mendly with your problem · Shift+Enter adds a line · Esc closes this bar')).toBeTruthy();
    expect(screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'Décrivez un problème' }).placeholder).toBe(
      "Qu'est-ce qui ne va pas avec votre PC\u00a0?",
    );
  });
});
