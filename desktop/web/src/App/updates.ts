// The one update install that every screen shares, and the newer version found at start.
import { useCallback, useEffect, useRef, useState } from 'react';
import { t } from '../i18n';
import { errorText, inShell, updateCheck, updateInstall } from '../lib/core';
import type { UpdateInfo } from '../lib/records';

export type UpdateState = { state: 'idle' } | { state: 'installing' } | { state: 'failed'; detail: string };

// The update is looked for a while after the window opens, not while it draws its first screen.
export const UPDATE_CHECK_DELAY_MS = 15_000;

// Update now on Home, in the conversation and in Settings all run this one install: a press while
// it runs starts nothing. The command settles only when nothing was installed (after an install
// the program restarts), so every answer is a failure.
export function useUpdateInstall(): { update: UpdateState; installUpdate: () => void } {
  const [update, setUpdate] = useState<UpdateState>({ state: 'idle' });
  const running = useRef(false);
  const installUpdate = useCallback(() => {
    if (running.current) {
      return;
    }
    running.current = true;
    setUpdate({ state: 'installing' });
    updateInstall()
      .then(
        () => setUpdate({ state: 'failed', detail: t().common.updateNotInstalled }),
        (failure: unknown) => setUpdate({ state: 'failed', detail: errorText(failure) }),
      )
      .finally(() => {
        running.current = false;
      });
  }, []);
  return { update, installUpdate };
}

// A newer version, asked once, a while after the shell first draws; a failure leaves none.
export function useAvailableUpdate(): UpdateInfo | null {
  const [available, setAvailable] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    if (!inShell) {
      return undefined;
    }
    const timer = setTimeout(() => {
      updateCheck().then(setAvailable, () => {});
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  return available;
}
