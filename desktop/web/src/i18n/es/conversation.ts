import type { Words } from '../words';
import type { Nouns } from './device';

export function conversation(n: Nouns): Words['conversation'] {
  return {
    label: 'Conversación',
    problem: 'Problema',
    waiting: 'Esperando la conexión…',
    notSent: 'Aún no se ha enviado: no se puede contactar con el servidor. Se enviará cuando vuelva la conexión.',
    notSentBecause: (message: string): string => `No enviado: ${message}`,
    reconnecting: 'Reconectando…',
    stopping: 'Se detendrá después de este paso…',
    stoppingKeep: (keep: string): string => `Se detendrá después de este paso… ${keep}.`,
    keepInMind: {
      'system.disk_repair': 'Mantén la unidad conectada',
    },
    stopped: 'Detenido. Escribe abajo para continuar o empieza un problema nuevo.',
    noAnswer: 'Sin respuesta a tiempo',
    finishedBeforeStop: (title: string): string => `«${title}» terminó antes de que Mendly se detuviera.`,
    stillRunning: (title: string): string => `«${title}» sigue en curso.`,
    stillRunningKeep: (title: string, keep: string): string =>
      `«${title}» sigue en curso. ${keep} hasta que Mendly diga que ha terminado. Escribe abajo para preguntar cómo va.`,
    status: {
      diagnosing: 'Investigando…',
      waiting_for_user: 'Esperándote',
      fixing: 'Arreglando…',
      verifying: 'Comprobando el arreglo…',
      fixed: 'Listo',
      not_fixed: 'Listo',
      refused: 'No puede ayudar con esto',
      ended: 'Listo',
    },
    notConnected: 'Sin conexión',
    stoppingStatus: 'Deteniendo…',
    phase: {
      approved: 'empezando…',
      denied: 'rechazado',
      blocked: 'bloqueado',
      timeout: 'tiempo agotado',
      error: 'falló',
      stopped: 'detenido',
    },
    stillRunningValue: 'sigue en curso',
    fixing: 'Arreglando',
    checking: 'Comprobando',
    fixDone: 'Listo',
    checked: 'Comprobado',
    doThis: 'Haz esto',
    opened: 'Abierto',
    undoFailed: 'No se pudo deshacer el cambio.',
    rescueNote: `El Rescate de red funciona en tu ${n.device} sin la IA; no se envía nada de lo que escribas.`,
    askElse: 'Pregunta por otra cosa…',
    reply: 'Responder…',
    replyLabel: 'Respuesta',
  };
}
