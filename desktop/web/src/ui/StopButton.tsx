import { useWords } from '../i18n';
import { StopIcon } from './icons';
import './StopButton.css';

// The screen handles Escape itself; the button tells assistive technology that it is the shortcut.
export function StopButton({ onClick }: { onClick: () => void }) {
  const w = useWords();
  return (
    <button type="button" className="stopButton" onClick={onClick} title={w.ui.stop.title} aria-keyshortcuts="Escape">
      <StopIcon />
      {w.ui.stop.label}
    </button>
  );
}
