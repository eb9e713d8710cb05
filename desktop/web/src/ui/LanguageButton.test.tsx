import { shell } from '../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import type { LanguageInfo } from '../lib/records';
import { rejectWith } from '../test/bridge';
import { LanguageButton } from './LanguageButton';

const info = (choice: string, language: string, system: string[]): LanguageInfo => ({ choice, system, language });

afterEach(() => {
  shell.calls.length = 0;
  setLanguage('en');
});

async function shown() {
  render(<LanguageButton />);
  await act(() => Promise.resolve());
  return screen.queryByRole<HTMLSelectElement>('combobox', { name: 'Language' });
}

describe('LanguageButton', () => {
  it('is not there when the program cannot say its language', async () => {
    shell.respond(() => rejectWith('Command language_get not found'));
    expect(await shown()).toBeNull();
  });

  it('names the language the app speaks in itself and offers Automatic and the six', async () => {
    shell.respond(() => info('de', 'de', ['pt-BR', 'en-US']));
    const menu = await shown();
    expect(menu?.value).toBe('de');
    expect(screen.getByText('Deutsch', { selector: 'span' })).toBeTruthy();
    expect([...(menu?.options ?? [])].map((option) => option.text)).toEqual([
      'Automatic (Português (Brasil))',
      'English',
      'Deutsch',
      'Français',
      'Español',
      'Italiano',
      'Português (Brasil)',
    ]);
  });

  it('names English for a language the screens lack', async () => {
    shell.respond(() => info('auto', 'nl', ['nl-NL']));
    await shown();
    expect(screen.getByText('English', { selector: 'span' })).toBeTruthy();
    expect(screen.getByRole('option', { name: 'Automatic (English)' })).toBeTruthy();
  });

  it('sends the choice and shows the answer', async () => {
    shell.respond((cmd, args) => (cmd === 'language_set' ? info(String(args.choice), 'fr', []) : info('auto', 'en', [])));
    const menu = await shown();
    await act(async () => {
      fireEvent.change(menu as HTMLSelectElement, { target: { value: 'fr' } });
      await Promise.resolve();
    });
    expect(shell.calls.at(-1)).toEqual({ cmd: 'language_set', args: { choice: 'fr' } });
    expect(screen.getByText('Français', { selector: 'span' })).toBeTruthy();
  });

  it('shows a failed choice as its tooltip', async () => {
    shell.respond((cmd) => (cmd === 'language_set' ? rejectWith('database error: disk full') : info('auto', 'en', [])));
    const menu = await shown();
    const button = menu?.closest('label');
    expect(button?.title).toBe('Language');
    await act(async () => {
      fireEvent.change(menu as HTMLSelectElement, { target: { value: 'it' } });
      await Promise.resolve();
    });
    expect(button?.title).toBe('database error: disk full');
  });

  it('follows a change made in another window', async () => {
    shell.respond(() => info('auto', 'en', []));
    await shown();
    act(() => shell.emit('language', info('es', 'es', [])));
    expect(screen.getByText('Español', { selector: 'span' })).toBeTruthy();
  });
});
