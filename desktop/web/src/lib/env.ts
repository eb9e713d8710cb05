// Where the page runs: inside the desktop program or in a plain browser, and on which system.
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
