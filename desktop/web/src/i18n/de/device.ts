import type { Platform } from '../../lib/env';
import { translateSettingsApp } from '../settingsApp';
import type { Words } from '../words';

// What the device and its system are called; German speaks of "des PCs" and, on Windows, of the
// "Akku".
export interface Nouns {
  device: string;
  deviceGenitive: string;
  system: string;
  swap: string;
  battery: string;
}

export function nouns(platform: Platform): Nouns {
  switch (platform) {
    case 'windows':
      return { device: 'PC', deviceGenitive: 'PCs', system: 'Windows', swap: 'Auslagerungsdatei', battery: 'Akku' };
    case 'macos':
      return {
        device: 'Mac',
        deviceGenitive: 'Macs',
        system: 'macOS',
        swap: 'Auslagerungsspeicher',
        battery: 'Batterie',
      };
    case 'linux':
      return {
        device: 'Computer',
        deviceGenitive: 'Computers',
        system: 'Linux',
        swap: 'Auslagerungsspeicher',
        battery: 'Akku',
      };
  }
}

export function device(n: Nouns): Words['device'] {
  return {
    name: n.device,
    system: n.system,
    adminPill: 'Braucht Administratorrechte',
    swap: n.swap,
    signalUnknown: `${n.system} hat die Signalstärke nicht angegeben`,
    settingsApp: translateSettingsApp({
      Settings: 'Einstellungen',
      'System Settings': 'Systemeinstellungen',
      'System Preferences': 'Systemeinstellungen',
    }),
  };
}
