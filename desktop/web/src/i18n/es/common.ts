import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';

export function common(): Words['common'] {
  return {
    back: 'Atrás',
    notNow: 'Ahora no',
    tryAgain: 'Reintentar',
    trying: 'Reintentando…',
    cancel: 'Cancelar',
    remove: 'Quitar',
    done: 'Listo',
    skip: 'Omitir',
    skipped: 'Omitido',
    undo: 'Deshacer',
    undoing: 'Deshaciendo…',
    undone: 'Deshecho',
    checking: 'Comprobando…',
    connecting: 'Conectando…',
    updateNow: 'Actualizar ahora',
    updating: 'Actualizando…',
    on: 'Activado',
    off: 'Desactivado',
    open: 'Abrir',
    history: 'Historial',
    settings: 'Configuración',
    updateTakesMinutes: 'Esto puede tardar unos minutos.',
    updateFailedLong: `La actualización no ha funcionado. Vuelve a intentarlo en unos minutos o descarga Mendly de nuevo desde ${PRODUCT_SITE}.`,
    updateFailedShort: 'La actualización no ha funcionado. Vuelve a intentarlo en unos minutos.',
    updateNotInstalled: 'La actualización no se ha instalado. Vuelve a intentarlo más tarde.',
  };
}
