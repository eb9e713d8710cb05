// Where the page runs: inside the desktop program or in a plain browser, and on which system.
import { SYSTEM_SETTINGS } from './core';

export { inShell } from './core';

export type Platform = 'windows' | 'macos' | 'linux';

// The system named by a user agent: the whole word "Windows" first (a Windows agent may name
// other systems too), then "Macintosh", then "Linux"; anything else counts as a Mac.
export function detectPlatform(userAgent: string): Platform {
  if (/\bWindows\b/.test(userAgent)) {
    return 'windows';
  }
  if (userAgent.includes('Macintosh')) {
    return 'macos';
  }
  if (userAgent.includes('Linux')) {
    return 'linux';
  }
  return 'macos';
}

// The page's own system, read once; inside the desktop program's window it is always Windows.
export const platform: Platform = detectPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent);

// What the system calls its settings app and its major version, for the cards that open a
// settings page.
export interface SettingsApp {
  name: string;
  macosMajor: number | null;
}

export const DEFAULT_SETTINGS_APP: SettingsApp = { name: SYSTEM_SETTINGS, macosMajor: null };
