import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';
import { sizes } from './sizes';

const { count, signed } = numbersFor('es-ES');
const { percent } = sizes();
const pct = (n: number) => percent(count(n));
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function scan(n: Nouns): Words['scan'] {
  return {
    notChecked: 'Aún sin comprobar',
    checked: (when) => `Comprobado ${when}`,
    healthy: 'Todo bien',
    needAttention: (things) => plural(things, 'cosa necesita atención', 'cosas necesitan atención'),
    mostlyHealthy: (that) => `Casi todo bien · ${that}`,
    wifi: { strong: 'Fuerte', good: 'Buena', weak: 'Débil' },
    battery: {
      label: 'Batería',
      conditions: { normal: 'En buen estado', worn: 'Desgastada', 'service recommended': 'Necesita revisión' },
      conditionLine: {
        normal: 'Estado: bueno',
        worn: 'Estado: desgastada',
        'service recommended': 'Estado: necesita revisión',
      },
      cycles: (cycles) => plural(cycles, 'ciclo', 'ciclos'),
      charged: (charge) => `${pct(charge)} de carga`,
      holds: (max) => `Conserva el ${pct(max)} de su carga original`,
    },
    disk: {
      label: 'Disco',
      failing: 'Con fallos',
      free: (size) => `${size.text} ${size.amount === 1 ? 'libre' : 'libres'}`,
      of: (total) => `de ${total}`,
      freeOf: (free, total) => `${free.text} ${free.amount === 1 ? 'libre' : 'libres'} de ${total}`,
      health: {
        ok: 'Estado del disco: bueno',
        warn: 'Estado del disco: conviene revisarlo',
        fail: 'Estado del disco: informa de un problema',
      },
    },
    network: {
      wifi: 'Wi-Fi',
      network: 'Red',
      offline: 'Sin conexión',
      noInternet: 'Sin internet',
      connected: 'Conectado',
      signalUnknown: 'Señal desconocida',
      signal: (dbm) => `Señal ${signed(dbm)} dBm`,
      wired: 'Por cable',
    },
    memory: {
      label: 'Memoria',
      pressure: { normal: 'Normal', warn: 'Bajo presión', critical: 'Bajo mucha presión' },
      total: (size) => `${size} en total`,
      swapInUse: (size) => `${size} de ${n.swap} en uso`,
      noSwap: `Sin ${n.swap} en uso`,
      ofMemory: (size) => `${size} de memoria`,
    },
    printer: {
      label: 'Impresora',
      stuck: (jobs) => plural(jobs, 'trabajo atascado', 'trabajos atascados'),
      paused: 'En pausa',
      ready: 'Lista',
      printers: (printers) => plural(printers, 'impresora', 'impresoras'),
      waiting: (jobs) => plural(jobs, 'trabajo en espera', 'trabajos en espera'),
      pausedCount: (printers) => `${count(printers)} en pausa`,
    },
  };
}
