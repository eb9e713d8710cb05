import { numbersFor } from '../numbers';
import type { Words } from '../words';

const { count } = numbersFor('es-ES');
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Describe un problema o pega un mensaje de error',
      label: 'Describe un problema',
      addScreenshot: 'Añadir una captura de pantalla',
      send: 'Enviar',
    },
    approval: {
      eyebrow: 'Necesita tu visto bueno',
      fixIt: 'Arreglarlo',
      approved: 'Aprobado',
      approvedAlways: 'Aprobado. Mendly no volverá a preguntar por cambios como este.',
      stopped: 'Detenido. No cambió nada.',
      expired: 'Sin respuesta a tiempo. No cambió nada.',
      blocked: 'No se hizo.',
      later: 'Omitido. No cambió nada.',
    },
    steps: {
      spoken: {
        running: 'en curso',
        ok: 'correcto',
        warn: 'requiere atención',
        crit: 'falló',
        stopped: 'detenido',
        ongoing: 'sigue en curso',
      },
      running: (title: string): string => `${title}…`,
      stillRunning: (what: string): string => `Sigue en curso · ${what}`,
      steps: (n: number): string => plural(n, 'paso', 'pasos'),
      stopped: (done: number, total: number, kind: 'fix' | 'checks'): string =>
        kind === 'fix'
          ? `Detenido · ${count(done)} de ${plural(total, 'paso hecho', 'pasos hechos')}`
          : `Detenido · ${count(done)} de ${plural(total, 'comprobación hecha', 'comprobaciones hechas')}`,
      fixDone: (title: string, n: number): string => `${title} · ${plural(n, 'paso hecho', 'pasos hechos')}`,
      checksDone: (title: string, n: number, flagged: number): string => {
        const checks = plural(n, 'comprobación', 'comprobaciones');
        if (flagged === 0) {
          return `${title} · ${checks}, todo bien`;
        }
        return `${title} · ${checks}, ${count(flagged)} ${flagged === 1 ? 'requiere' : 'requieren'} atención`;
      },
    },
    result: {
      saved: 'Guardado en el historial',
    },
    stop: {
      label: 'Detener',
      title: 'Detener (Esc)',
    },
    thinking: 'Pensando…',
    readouts: 'Lecturas',
  };
}
