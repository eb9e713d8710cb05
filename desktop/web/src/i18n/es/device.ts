import type { Platform } from '../../lib/env';
import { translateSettingsApp } from '../settingsApp';
import type { Words } from '../words';

// What the device and its system are called; Spanish Windows calls the PC "equipo" (masculine:
// "este equipo", "del equipo").
export interface Nouns {
  device: string;
  thisDevice: string;
  ofDevice: string;
  system: string;
  swap: string;
}

export function nouns(platform: Platform): Nouns {
  switch (platform) {
    case 'windows':
      return {
        device: 'equipo',
        thisDevice: 'este equipo',
        ofDevice: 'del equipo',
        system: 'Windows',
        swap: 'archivo de paginación',
      };
    case 'macos':
      return { device: 'Mac', thisDevice: 'este Mac', ofDevice: 'del Mac', system: 'macOS', swap: 'memoria de intercambio' };
    case 'linux':
      return {
        device: 'equipo',
        thisDevice: 'este equipo',
        ofDevice: 'del equipo',
        system: 'Linux',
        swap: 'memoria de intercambio',
      };
  }
}

export function device(n: Nouns): Words['device'] {
  return {
    name: n.device,
    system: n.system,
    adminPill: 'Necesita permisos de administrador',
    swap: n.swap,
    signalUnknown: `${n.system} no indicó la intensidad de la señal`,
    settingsApp: translateSettingsApp({
      Settings: 'Configuración',
      'System Settings': 'Ajustes del Sistema',
      'System Preferences': 'Preferencias del Sistema',
    }),
  };
}
