import { useCallback, useEffect, useRef, useState } from 'react';
import './Toast.css';

export const TOAST_MS = 2800;

// One message at a time: `show` replaces it and starts the full time again; the message clears
// when the time is up, and the timer stops with the screen.
export function useToast(duration = TOAST_MS): { message: string | null; show: (message: string) => void } {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback(
    (next: string) => {
      clearTimeout(timer.current);
      setMessage(next);
      timer.current = setTimeout(() => setMessage(null), duration);
    },
    [duration],
  );
  useEffect(() => () => clearTimeout(timer.current), []);
  return { message, show };
}

// The line at the foot of the window; the region stays so each new message is announced.
export function Toast({ message }: { message: string | null }) {
  return (
    <div className="toastRegion" role="status">
      {message !== null && message !== '' ? <div className="toast">{message}</div> : null}
    </div>
  );
}
