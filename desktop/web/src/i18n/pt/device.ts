import type { Platform } from '../../lib/env';
import { translateSettingsApp } from '../settingsApp';
import type { Words } from '../words';

// What the device and its system are called ("o PC", "do PC"); Windows calls its settings
// "Configurações".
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
      return { device: 'PC', theDevice: 'o PC', ofDevice: 'do PC', system: 'Windows', swap: 'arquivo de paginação' };
    case 'macos':
      return { device: 'Mac', theDevice: 'o Mac', ofDevice: 'do Mac', system: 'macOS', swap: 'memória de troca' };
    case 'linux':
      return {
        device: 'computador',
        theDevice: 'o computador',
        ofDevice: 'do computador',
        system: 'Linux',
        swap: 'memória de troca',
      };
  }
}

export function device(n: Nouns): Words['device'] {
  return {
    name: n.device,
    system: n.system,
    adminPill: 'Precisa de direitos de administrador',
    swap: n.swap,
    signalUnknown: `O ${n.system} não informou a intensidade do sinal`,
    settingsApp: translateSettingsApp({
      Settings: 'Configurações',
      'System Settings': 'Ajustes do Sistema',
      'System Preferences': 'Preferências do Sistema',
    }),
  };
}
