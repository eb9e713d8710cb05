import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Bar } from './Bar';

function renderBar(value: string, props: { disabled?: boolean } = {}) {
  const onChange = vi.fn();
  const onSubmit = vi.fn();
  render(<Bar value={value} onChange={onChange} onSubmit={onSubmit} onAttach={() => {}} {...props} />);
  const field = screen.getByRole('textbox', { name: 'Describe a problem' });
  return { onChange, onSubmit, field: field as HTMLTextAreaElement };
}

describe('the Bar’s keys', () => {
  it.each([
    ['Enter sends the trimmed text', '  printer is stuck  ', {}, 'printer is stuck'],
    ['Enter keeps the line breaks inside the text', '\n first\nsecond \n', {}, 'first\nsecond'],
    ['an Enter that confirms a composition never sends', '漢字', { isComposing: true }, null],
    ['an Enter reported with key code 229 never sends', 'かな', { keyCode: 229 }, null],
    ['a bar holding only spaces cannot send', '   \n  ', {}, null],
  ])('%s', (_, value, init, sent) => {
    const { field, onSubmit, onChange } = renderBar(value);
    fireEvent.keyDown(field, { key: 'Enter', ...init });
    if (sent === null) {
      expect(onSubmit).not.toHaveBeenCalled();
    } else {
      expect(onSubmit).toHaveBeenCalledExactlyOnceWith(sent);
    }
    // The bar does not clear itself.
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([
    ['Shift', { shiftKey: true }],
    ['Alt', { altKey: true }],
  ])('%s+Enter puts a line break at the caret instead of sending', (_, modifier) => {
    const { field, onSubmit, onChange } = renderBar('hello world');
    field.setSelectionRange(5, 5);
    fireEvent.keyDown(field, { key: 'Enter', ...modifier });
    expect(onChange).toHaveBeenCalledExactlyOnceWith('hello\n world');
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('replaces a selection with the line break', () => {
    const { field, onChange } = renderBar('hello world');
    field.setSelectionRange(5, 6);
    fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(onChange).toHaveBeenCalledExactlyOnceWith('hello\nworld');
  });

  it('sends with the send button, which waits while there is nothing to send', () => {
    const { onSubmit } = renderBar(' scan my disk ');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(onSubmit).toHaveBeenCalledExactlyOnceWith('scan my disk');
  });

  it.each([
    ['empty', '', {}],
    ['blank', '  ', {}],
    ['disabled', 'scan my disk', { disabled: true }],
  ])('cannot send when %s', (_, value, props) => {
    const { field, onSubmit } = renderBar(value, props);
    expect(screen.getByRole('button', { name: 'Send' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.submit(field.form as HTMLFormElement);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('puts the focus into the field on a press on its own background only', () => {
    const { field } = renderBar('');
    const form = field.form as HTMLFormElement;
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Add a screenshot' }));
    expect(document.activeElement).not.toBe(field);
    fireEvent.mouseDown(form);
    expect(document.activeElement).toBe(field);
  });

  it('names its send button as a word when given one', () => {
    render(<Bar value="" onChange={() => {}} onSubmit={() => {}} sendLabel="Reply" />);
    expect(screen.getByRole('button', { name: 'Reply' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add a screenshot' })).toBeNull();
  });
});
