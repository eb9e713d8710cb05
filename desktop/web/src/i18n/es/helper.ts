import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

export function helper(n: Nouns): Words['helper'] {
  return {
    label: 'Asistente de administrador',
    failed: 'No ha funcionado. Inténtalo de nuevo o elige «Ahora no».',
    allowTitle: 'Permite que Mendly corrija ajustes',
    allowBody: `Algunas soluciones, como reiniciar una impresora, necesitan tu permiso una sola vez. Tú sigues decidiendo qué cambia Mendly. ${n.system} te pedirá que lo confirmes.`,
    allow: 'Permitir',
    settingUp: 'Configurando…',
    approvalTitle: 'Ya casi está',
    approvalBefore: 'En Ajustes del Sistema, activa el interruptor',
    approvalAfter: `junto a Mendly. Puede que tu ${n.device} te pida la contraseña.`,
    openSettings: 'Abrir Ajustes del Sistema',
    missingTitle: 'Falta una parte de Mendly',
    missingBody: `Descarga Mendly de nuevo desde ${PRODUCT_SITE}.`,
    install: 'Instalar asistente',
    uninstall: 'Quitar asistente',
    ready: 'Instalado y listo.',
    starting: 'Instalado, pero aún no responde. Suele arrancar en unos segundos.',
    approval: 'Casi listo: permite el asistente de Mendly en Ajustes del Sistema › General › Ítems de inicio y extensiones.',
    notInstalled: 'No instalado. Las preguntas y la mayoría de las comprobaciones funcionan sin él; las soluciones que necesitan permisos de administrador lo pedirán.',
    notFound: 'Falta el asistente en esta copia de la app. Vuelve a instalar Mendly.',
    unsupported: `El asistente no está disponible en esta versión de ${n.system}.`,
  };
}
