// The application in every window: the main window's shell, or the quick bar.
import { useEffect, useRef } from 'react';
import { inShell, uiReady } from '../lib/core';
import { QuickBar } from '../screens/QuickBar';
import { useDropGuard } from './dropGuard';
import { Shell } from './Shell';

// `index.html#quick` (or a query naming `quick`) is the quick bar's window.
export function isQuickAddress(location: Pick<Location, 'hash' | 'search'>): boolean {
  return location.hash === '#quick' || new URLSearchParams(location.search).has('quick');
}

export function App() {
  // Tells the program once that this window's screens run; it keeps or drops a downloaded front
  // end by it.
  const reported = useRef(false);
  useEffect(() => {
    if (inShell && !reported.current) {
      reported.current = true;
      uiReady().catch(() => {});
    }
  }, []);
  useDropGuard();
  return isQuickAddress(window.location) ? <QuickBar /> : <Shell />;
}
