import type { Platform } from '../../lib/env';

// What the device and its system are called, for the groups that speak of them.
export interface Nouns {
  device: string;
  system: string;
  swap: string;
}

export function nouns(platform: Platform): Nouns {
  switch (platform) {
    case 'windows':
      return { device: 'PC', system: 'Windows', swap: 'page file' };
    case 'macos':
      return { device: 'Mac', system: 'macOS', swap: 'swap' };
    case 'linux':
      return { device: 'computer', system: 'Linux', swap: 'swap' };
  }
}

export function device(n: Nouns) {
  return {
    name: n.device,
    system: n.system,
    adminPill: 'Needs admin rights',
    swap: n.swap,
    signalUnknown: `${n.system} did not give the signal strength`,
    // English keeps the name the program gives its settings app.
    settingsApp: (name: string): string => name,
  };
}
