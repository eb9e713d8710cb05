import type { Platform } from '../../lib/env';
import { translateSettingsApp } from '../settingsApp';
import type { Words } from '../words';

// What the device and its system are called, with the article forms French sentences need
// ("ce PC", "du PC", "le PC"), and Windows' own name for its settings, "Paramètres".
export interface Nouns {
  device: string;
  thisDevice: string;
  ofDevice: string;
  theDevice: string;
  system: string;
  swap: string;
}

export function nouns(platform: Platform): Nouns {
  switch (platform) {
    case 'windows':
      return {
        device: 'PC',
        thisDevice: 'ce PC',
        ofDevice: 'du PC',
        theDevice: 'le PC',
        system: 'Windows',
        swap: "fichier d'échange",
      };
    case 'macos':
      return {
        device: 'Mac',
        thisDevice: 'ce Mac',
        ofDevice: 'du Mac',
        theDevice: 'le Mac',
        system: 'macOS',
        swap: "mémoire d'échange",
      };
    case 'linux':
      return {
        device: 'ordinateur',
        thisDevice: 'cet ordinateur',
        ofDevice: "de l'ordinateur",
        theDevice: "l'ordinateur",
        system: 'Linux',
        swap: "mémoire d'échange",
      };
  }
}

export function device(n: Nouns): Words['device'] {
  return {
    name: n.device,
    system: n.system,
    adminPill: "Nécessite des droits d'administrateur",
    swap: n.swap,
    signalUnknown: `${n.system} n'a pas indiqué la force du signal`,
    settingsApp: translateSettingsApp({
      Settings: 'Paramètres',
      'System Settings': 'Réglages Système',
      'System Preferences': 'Préférences Système',
    }),
  };
}
