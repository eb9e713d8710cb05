// The bar in which the user describes a problem or replies: it grows with its text up to
// `maxLines` lines and then scrolls.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type CSSProperties,
  type FormEvent,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { useWords } from '../i18n';
import './Bar.css';
import { cx } from './cx';
import { AttachIcon, SendIcon } from './icons';

export const BAR_MAX_LINES = 6;
// The line height when the field's style cannot be read.
const FALLBACK_LINE = 22;

export interface BarProps {
  value: string;
  onChange: (value: string) => void;
  // The trimmed text with its line breaks; the bar does not clear itself.
  onSubmit: (text: string) => void;
  placeholder?: string;
  // The field's hidden label.
  label?: string;
  // Shows the picture button.
  onAttach?: () => void;
  // Send as a word instead of the arrow.
  sendLabel?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  className?: string;
  maxLines?: number;
  // Scroll the page to show the whole bar while its field has the focus.
  keepInView?: boolean;
}

// Engines with field-sizing fit the field to its text themselves (Chromium, so the program's web
// view on Windows); the others get the measuring steps.
const FITS_ITSELF = typeof CSS !== 'undefined' && CSS.supports('field-sizing', 'content');

// Key code 229: some engines report it for the Enter that ends an input method's composition,
// after the composition itself has ended.
const COMPOSITION_KEY_CODE = 229;

export function Bar({
  value,
  onChange,
  onSubmit,
  placeholder,
  label,
  onAttach,
  sendLabel,
  disabled = false,
  autoFocus = false,
  className,
  maxLines = BAR_MAX_LINES,
  keepInView = false,
}: BarProps) {
  const w = useWords();
  const form = useRef<HTMLFormElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  // The caret to put back after a line break the bar inserted itself.
  const caret = useRef<number | null>(null);
  const text = value.trim();
  const canSend = text !== '' && !disabled;

  const send = () => {
    if (canSend) {
      onSubmit(text);
    }
  };

  const fit = useCallback(() => {
    const box = form.current;
    const area = field.current;
    if (box === null || area === null) {
      return;
    }
    const style = getComputedStyle(area);
    const line = parseFloat(style.lineHeight) || FALLBACK_LINE;
    const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
    // Empty (whatever the placeholder says), or not laid out in a hidden window: one line.
    const oneLine = area.value === '' || area.clientWidth === 0;
    box.toggleAttribute('data-empty', oneLine);
    let needed: number;
    let scrolls: boolean;
    if (FITS_ITSELF) {
      // The engine sizes the field to its text up to the most lines (field-sizing and
      // max-height in Bar.css) in the one layout it makes anyway: nothing to hold or measure.
      needed = area.scrollHeight;
      scrolls = needed > area.clientHeight;
    } else {
      // Hold the bar at its height while the field measures itself, so the page never gets
      // shorter for a moment (a conversation scrolled to its end would be pulled up).
      box.style.height = `${box.offsetHeight}px`;
      area.style.height = 'auto';
      needed = area.scrollHeight;
      const most = line * maxLines + padding;
      scrolls = !oneLine && needed > most;
      area.style.height = oneLine ? '' : `${Math.min(needed, most)}px`;
      area.style.overflowY = scrolls ? 'auto' : 'hidden';
      box.style.height = '';
    }
    if (scrolls && area.selectionStart === area.value.length) {
      area.scrollTop = area.scrollHeight;
    }
    box.toggleAttribute('data-grown', !oneLine && needed - padding > line * 1.5);
    if (keepInView && document.activeElement === area) {
      box.scrollIntoView({ block: 'nearest' });
    }
  }, [maxLines, keepInView]);

  useLayoutEffect(() => {
    fit();
    const area = field.current;
    if (caret.current !== null && area !== null) {
      area.setSelectionRange(caret.current, caret.current);
      caret.current = null;
    }
  }, [value, fit]);

  useEffect(() => {
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, [fit]);

  useEffect(() => {
    if (autoFocus) {
      field.current?.focus();
    }
  }, [autoFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter') {
      return;
    }
    // An Enter that confirms a composition belongs to the input method.
    if (event.nativeEvent.isComposing || event.nativeEvent.keyCode === COMPOSITION_KEY_CODE) {
      return;
    }
    event.preventDefault();
    if (event.shiftKey || event.altKey) {
      const area = event.currentTarget;
      const start = area.selectionStart;
      const end = area.selectionEnd;
      caret.current = start + 1;
      onChange(`${value.slice(0, start)}\n${value.slice(end)}`);
      return;
    }
    send();
  };

  const onSubmitForm = (event: FormEvent) => {
    event.preventDefault();
    send();
  };

  // A press on the bar's own background (around the text) puts the focus into the field.
  const onMouseDown = (event: MouseEvent<HTMLFormElement>) => {
    if (event.target === event.currentTarget) {
      event.preventDefault();
      field.current?.focus();
    }
  };

  return (
    <form
      ref={form}
      className={cx('bar', sendLabel !== undefined && 'bar-worded', className)}
      data-fit={FITS_ITSELF ? 'self' : 'measured'}
      style={{ '--bar-lines': maxLines } as CSSProperties}
      onSubmit={onSubmitForm}
      onMouseDown={onMouseDown}
    >
      {onAttach !== undefined ? (
        <button
          type="button"
          className="bar-attach"
          onClick={onAttach}
          disabled={disabled}
          aria-label={w.ui.bar.addScreenshot}
          title={w.ui.bar.addScreenshot}
        >
          <AttachIcon />
        </button>
      ) : null}
      <textarea
        ref={field}
        className="bar-field"
        rows={1}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
        placeholder={placeholder ?? w.ui.bar.placeholder}
        aria-label={label ?? w.ui.bar.label}
        disabled={disabled}
        enterKeyHint="send"
        autoComplete="off"
      />
      <button
        type="submit"
        className="bar-send"
        disabled={!canSend}
        aria-label={sendLabel === undefined ? w.ui.bar.send : undefined}
      >
        {sendLabel ?? <SendIcon />}
      </button>
    </form>
  );
}
