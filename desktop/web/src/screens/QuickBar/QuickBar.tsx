// The quick bar: a small window without a frame that the user opens anywhere with the global
// shortcut. Enter hands the problem to the main window; Escape, or clicking elsewhere, hides it.
// It reads neither the session nor the sign-in: the main window decides what the text becomes.
import { useEffect, useRef, useState } from 'react';
import { useWords } from '../../i18n';
import { inShell, onQuickShown, quickHide, quickResize, quickSubmit, useSubscription } from '../../lib/core';
import { Bar, BAR_MAX_LINES } from '../../ui';
import './QuickBar.css';

// The same in every language: the keys are the keyboard's own.
const HINT = 'Enter opens Mendly with your problem · Shift+Enter adds a line · Esc closes this bar';

// The showing as a subscription that hands its (unread) payload on.
const onShown = (handler: (payload: null) => void) => onQuickShown(() => handler(null));

// Key code 229: the key event belongs to an input method's composition.
const COMPOSITION_KEY_CODE = 229;

export function QuickBar() {
  const w = useWords();
  const [text, setText] = useState('');
  // Each showing builds the box anew, so it takes the focus.
  const [showings, setShowings] = useState(0);
  // Until the program refuses a resize: then the box keeps to one line, so nothing is cut off.
  const [canGrow, setCanGrow] = useState(true);
  const content = useRef<HTMLDivElement>(null);
  const asked = useRef(0);

  useSubscription(onShown, () => {
    setText('');
    setShowings((n) => n + 1);
  });

  // Escape anywhere hides the bar, except one that only cancels a composition: what was typed
  // before it stays.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing || event.keyCode === COMPOSITION_KEY_CODE) {
        return;
      }
      quickHide().catch(() => {});
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  // The window fits its content: the program keeps it 620 px wide and its height in bounds.
  useEffect(() => {
    const block = content.current;
    if (!inShell || block === null || typeof ResizeObserver !== 'function') {
      return undefined;
    }
    const observer = new ResizeObserver(() => {
      const height = Math.ceil(block.getBoundingClientRect().height);
      if (height !== asked.current) {
        asked.current = height;
        quickResize(height).catch(() => setCanGrow(false));
      }
    });
    observer.observe(block);
    return () => observer.disconnect();
  }, []);

  const submit = (problem: string) => {
    quickSubmit(problem).catch(() => {});
    setText('');
  };

  return (
    <div ref={content} className="quick">
      <Bar
        key={showings}
        className="quick-bar"
        value={text}
        onChange={setText}
        onSubmit={submit}
        placeholder={w.home.ask}
        label={w.quickBar.label}
        maxLines={canGrow ? BAR_MAX_LINES : 1}
        autoFocus
      />
      <p className="quick-hint">{HINT}</p>
    </div>
  );
}
