import { useWords } from '../i18n';
import { StopIcon } from './icons';
import './StopButton.css';

// The screen handles Escape itself; the button tells assistive technology that it is the shortcut.
// Its hint is drawn by the page (data-hint), not as a title: WebKitGTK leaves a title's tooltip
// floating when the button goes away under the pointer, as it does once Stop is pressed.
export function StopButton({ onClick }: { onClick: () => void }) {
  const w = useWords();
  return (
    <button type="button" className="stopButton" onClick={onClick} data-hint={w.ui.stop.title} aria-keyshortcuts="Escape">
      <StopIcon />
      {w.ui.stop.label}
    </button>
  );
}
