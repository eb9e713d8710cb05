// The background watch as Home reads it, held by the shell so that it outlives a conversation:
// the program's status, followed through its `watch` events, with the cards put off here laid
// over the program's own put-offs.
import { useCallback, useEffect, useState } from 'react';
import { inShell, onWatch, useSubscription, watchPutOff, watchStatus } from '../../lib/core';
import type { WatchStatus } from '../../lib/records';

export interface WatchState {
  // Null while the program has not answered and nothing was put off here.
  status: WatchStatus | null;
  putOff: (key: string) => void;
}

// Until the program starts again.
const UNTIL_RESTART = Number.MAX_SAFE_INTEGER;

export function readWatch(answer: WatchStatus | null, local: Record<string, number>): WatchStatus | null {
  if (answer === null && Object.keys(local).length === 0) {
    return null;
  }
  return { on: answer?.on ?? true, busy: answer?.busy ?? null, put_off: { ...answer?.put_off, ...local } };
}

export function useWatch(): WatchState {
  const [answer, setAnswer] = useState<WatchStatus | null>(null);
  const [local, setLocal] = useState<Record<string, number>>({});
  useEffect(() => {
    if (!inShell) {
      return undefined;
    }
    let gone = false;
    watchStatus().then(
      (status) => {
        // A `watch` event that came first is newer.
        if (!gone) {
          setAnswer((held) => held ?? status);
        }
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  useSubscription(onWatch, setAnswer);
  const putOff = useCallback((key: string) => {
    setLocal((held) => ({ ...held, [key]: UNTIL_RESTART }));
    // The program keeps its put-off as long as it decides; a failure leaves the local one.
    watchPutOff(key).then(setAnswer, () => {});
  }, []);
  return { status: readWatch(answer, local), putOff };
}
