// The main window's copy of the last health scan, shared by Home and Settings: asked at start,
// run again when missing or old, and replaced by every scan the background watch sends.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, inShell, onScan, scanLast, scanRun, useSubscription } from '../core';
import type { LastScan } from '../records';

// A scan older than this is run again when the main window opens.
export const SCAN_MAX_AGE_MS = 3_600_000;

export interface ScanState {
  scan: LastScan | null;
  scanning: boolean;
  // This version of the program has no scan.
  unavailable: boolean;
  // The last run's failure in words, or null.
  error: string | null;
  rescan: () => void;
}

// A failed `scan_run` rejects with a function outcome; one without a message (denied, timed out)
// is shown as its record's text, anything else as text.
function failureOf(failure: unknown): { code: string | null; message: string } {
  if (typeof failure === 'object' && failure !== null && !(failure instanceof Error)) {
    const { code, message } = failure as { code?: unknown; message?: unknown };
    return {
      code: typeof code === 'string' ? code : null,
      message: typeof message === 'string' ? message : JSON.stringify(failure),
    };
  }
  return { code: null, message: errorText(failure) };
}

export function useScan(now: () => number = Date.now): ScanState {
  const [scan, setScan] = useState<LastScan | null>(null);
  const [scanning, setScanning] = useState(false);
  const [unavailable, setUnavailable] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // One run at a time: a state would not yet show a run started in the same moment.
  const running = useRef(false);

  const rescan = useCallback(() => {
    if (!inShell || running.current) {
      return;
    }
    running.current = true;
    setScanning(true);
    setError(null);
    scanRun()
      .then(setScan, (failure: unknown) => {
        const { code, message } = failureOf(failure);
        if (code === 'not_implemented') {
          setUnavailable(true);
        } else {
          setError(message);
        }
      })
      .finally(() => {
        running.current = false;
        setScanning(false);
      });
  }, []);

  useEffect(() => {
    if (!inShell) {
      return;
    }
    scanLast().then(
      (kept) => {
        if (kept !== null) {
          // A scan the watch sent meanwhile is newer than the one kept.
          setScan((current) => (current !== null && current.at >= kept.at ? current : kept));
        }
        if (kept === null || now() - kept.at > SCAN_MAX_AGE_MS) {
          rescan();
        }
      },
      () => {},
    );
  }, [rescan, now]);

  // A scan that the background watch ran.
  useSubscription(onScan, setScan);

  return { scan, scanning, unavailable, error, rescan };
}
