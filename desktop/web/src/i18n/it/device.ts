import type { Platform } from '../../lib/env';
import { translateSettingsApp } from '../settingsApp';
import type { Words } from '../words';

// What the device and its system are called ("il PC", "del PC").
export interface Nouns {
  device: string;
  theDevice: string;
  ofDevice: string;
  system: string;
  swap: string;
}

export function nouns(platform: Platform): Nouns {
  switch (platform) {
    case 'windows':
      return { device: 'PC', theDevice: 'il PC', ofDevice: 'del PC', system: 'Windows', swap: 'file di paging' };
    case 'macos':
      return { device: 'Mac', theDevice: 'il Mac', ofDevice: 'del Mac', system: 'macOS', swap: 'memoria di swap' };
    case 'linux':
      return {
        device: 'computer',
        theDevice: 'il computer',
        ofDevice: 'del computer',
        system: 'Linux',
        swap: 'memoria di swap',
      };
  }
}

export function device(n: Nouns): Words['device'] {
  return {
    name: n.device,
    system: n.system,
    adminPill: 'Richiede i diritti di amministratore',
    swap: n.swap,
    signalUnknown: `${n.system} non ha indicato la potenza del segnale`,
    settingsApp: translateSettingsApp({
      Settings: 'Impostazioni',
      'System Settings': 'Impostazioni di Sistema',
      'System Preferences': 'Preferenze di Sistema',
    }),
  };
}
