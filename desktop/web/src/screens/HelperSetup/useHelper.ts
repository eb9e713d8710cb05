// The admin helper's status as the cards show it: asked at once and every few seconds while a card
// that shows it is active, replaced at once by the status an action answers.
import { useCallback, useEffect, useEffectEvent, useRef, useState } from 'react';
import { errorText, helperInstall, helperOpenSettings, helperStatus, helperUninstall } from '../../lib/core';
import type { HelperStatus } from '../../lib/records';
import { ready } from './helper';

export const HELPER_POLL_MS = 3000;

export interface HelperState {
  // Null until the program has answered.
  status: HelperStatus | null;
  busy: boolean;
  // The program's words for the last failure.
  error: string | null;
  install: () => void;
  openSettings: () => void;
  uninstall: () => void;
}

export interface UseHelperOptions {
  // Called for every asked status that finds the helper enabled and answering.
  onReady?: (() => void) | undefined;
  active?: boolean;
  // A fixed status for a preview: nothing is asked.
  status?: HelperStatus;
}

export function useHelper({ onReady, active = true, status: fixed }: UseHelperOptions = {}): HelperState {
  const [asked, setAsked] = useState<HelperStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // One action at a time, also for two presses before the first has redrawn the button.
  const running = useRef(false);
  const mounted = useRef(true);
  const answered = useEffectEvent((next: HelperStatus) => {
    setAsked(next);
    if (ready(next)) {
      onReady?.();
    }
  });
  const polling = active && fixed === undefined;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!polling) {
      return;
    }
    let stopped = false;
    const ask = () => {
      helperStatus().then(
        (next) => {
          if (!stopped) {
            answered(next);
          }
        },
        (failure: unknown) => {
          if (!stopped) {
            setError(errorText(failure));
          }
        },
      );
    };
    ask();
    const timer = setInterval(ask, HELPER_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [polling]);

  const run = useCallback((action: () => Promise<HelperStatus | null>) => {
    if (running.current) {
      return;
    }
    running.current = true;
    setBusy(true);
    setError(null);
    action()
      .then(
        (next) => {
          if (mounted.current && next !== null) {
            setAsked(next);
          }
        },
        (failure: unknown) => {
          if (mounted.current) {
            setError(errorText(failure));
          }
        },
      )
      .finally(() => {
        running.current = false;
        if (mounted.current) {
          setBusy(false);
        }
      });
  }, []);

  const install = useCallback(() => run(helperInstall), [run]);
  const uninstall = useCallback(() => run(helperUninstall), [run]);
  const openSettings = useCallback(() => run(() => helperOpenSettings().then(() => null)), [run]);

  return { status: fixed ?? asked, busy, error, install, openSettings, uninstall };
}
