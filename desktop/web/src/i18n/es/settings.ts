import { numbersFor } from '../numbers';
import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

const { count } = numbersFor('es-ES');

export function settings(n: Nouns): Words['settings'] {
  return {
    title: 'Configuración',
    sectionsLabel: 'Secciones de la configuración',
    sections: {
      permissions: 'Permisos',
      account: 'Cuenta',
      privacy: 'Privacidad',
      history: 'Historial',
      'this-mac': n.thisDevice.charAt(0).toUpperCase() + n.thisDevice.slice(1),
      helper: 'Asistente',
      updates: 'Actualizaciones',
    },
    permissionsLead:
      'Lo que hace Mendly cuando quiere cambiar algo. Las comprobaciones solo leen información y nunca preguntan. Los arreglos arriesgados (pérdida de datos, un reinicio, contraseñas perdidas) siempre preguntan, incluso en Automático, y Nunca también los detiene.',
    modes: { auto: 'Automático', ask: 'Preguntar', never: 'Nunca' },
    modesLegend: (group) => `${group}: Automático, Preguntar o Nunca`,
    groups: {
      printer: {
        label: 'Impresora y escáner',
        example: 'reanudar una impresora, cancelar trabajos atascados, reiniciar la impresión',
      },
      network: { label: 'Wi-Fi y red', example: 'renovar la dirección, cambiar el DNS' },
      power: {
        label: 'Batería y energía',
        example: 'cambiar el modo de energía, fijar el límite de carga de la batería',
      },
      cleanup: { label: 'Limpieza', example: 'mover archivos basura a una carpeta de espera' },
      apps: {
        label: 'Apps y apps de inicio',
        example: 'cerrar una app, desactivar una app que se abre al iniciar sesión',
      },
      devices: {
        label: 'Sonido, Bluetooth y cámara',
        example: 'quitar el silencio, cambiar el volumen, reiniciar el sonido, el Bluetooth o la cámara',
      },
      system: {
        label: 'Reparación de discos',
        example: 'reparar una unidad conectada (siempre pregunta antes, salvo que elijas Nunca)',
      },
      settings: {
        label: `Otros ajustes ${n.ofDevice}`,
        example: 'el modo oscuro, la barra de tareas, cuándo se apaga la pantalla',
      },
    },
    account: {
      notConnected: 'Sin conexión',
      signedInAs: 'Sesión iniciada como',
      signOut: 'Cerrar sesión',
      deleteAccount: 'Eliminar mi cuenta…',
      deleteWarning: (apple) =>
        `Esto elimina tu cuenta, tus dispositivos y tus registros de problemas en el servidor, y el historial y la tabla de alias de ${n.thisDevice}${
          apple === 'linked' ? ', y pone fin a la conexión de Mendly con tu cuenta de Apple' : ''
        }. No se puede deshacer.${
          apple === 'unknown'
            ? ' Si iniciaste sesión con Apple, también pone fin a la conexión de Mendly con tu cuenta de Apple.'
            : ''
        }`,
      keep: 'Conservar mi cuenta',
      deleteAll: 'Sí, eliminar todo',
    },
    ways: {
      title: 'Formas de iniciar sesión',
      notLoaded: 'No se han podido cargar las formas de iniciar sesión en este momento.',
      emailCode: 'Código por correo',
      hideMyEmailApple: 'Ocultar mi correo (Apple)',
      hideMyEmail: 'Ocultar mi correo',
      codesReach: 'Los códigos llegan a esta dirección.',
      codesCantReach: 'Los códigos aún no llegan a esta dirección',
      noEmail: 'Sin dirección de correo',
      keepIt: 'Conservarla',
      add: (provider) => `Añadir ${provider}`,
    },
    privacy: {
      lead: `Lo que sale de tu ${n.device} y lo que nunca sale.`,
      items: [
        {
          bold: 'Se envía al servidor de Mendly:',
          rest: ` lo que escribes, resultados breves de las comprobaciones que hace (nunca la salida sin procesar de los comandos) y un resumen del dispositivo: el modelo ${n.ofDevice}, la versión de ${n.system}, la memoria y el último análisis de estado.`,
        },
        {
          bold: 'Antes se reemplaza por alias:',
          rest: ` tu nombre de usuario y tu carpeta personal, el nombre del equipo, el número de serie, las direcciones MAC y los nombres de las redes Wi-Fi guardadas en ${n.thisDevice} o encontradas por sus comprobaciones. La relación entre los alias y los nombres reales se queda en ${n.thisDevice}, en la propia base de datos de la app.`,
        },
        { bold: 'Las capturas de pantalla', rest: ' solo se envían cuando añades una, y la app te lo indica.' },
        {
          bold: 'No se envía nada',
          rest: ` mientras no hayas iniciado sesión. Tu historial de comprobaciones y cambios, los datos para deshacer y los ajustes nunca salen de ${n.thisDevice}.`,
        },
      ],
      policyTitle: (title, version) => `${title} (versión ${version})`,
    },
    history: {
      conversations: 'Conversaciones',
      conversationsLead: 'Abre una para volver a leerla o para seguir donde lo dejaste.',
      conversation: 'Conversación',
      checksAndChanges: 'Comprobaciones y cambios',
      lead: 'Cada comprobación y cada cambio, de lo más reciente a lo más antiguo. Los cambios se pueden deshacer aquí durante 30 días.',
      empty: 'Todavía no hay nada. Las comprobaciones y los arreglos aparecerán aquí.',
      check: ' · comprobación',
      undoFailed: 'No se ha podido deshacer este cambio.',
      outcomes: {
        ok: 'Hecho',
        undone: 'Deshecho',
        denied: 'Dijiste que no',
        error: 'No funcionó',
        timeout: 'Tardó demasiado',
      },
      statuses: { fixed: 'Resuelto', not_fixed: 'Sin resolver', refused: 'Terminado', ended: 'Terminado' },
      undid: (title) => `Deshecho: ${title.toLocaleLowerCase('es-ES')}`,
      unfinished: 'Sin terminar',
    },
    updates: {
      lead: 'Mendly busca una versión nueva cada vez que se inicia. Las actualizaciones solo llegan de Mendly, y cada una se comprueba antes de instalarse.',
      newest: 'Esta es la versión más reciente.',
      available: (version) => `La versión ${version} está disponible`,
      details: 'Detalles',
      check: 'Buscar actualizaciones',
      install: 'Instalar y reiniciar',
      installing: 'Instalando…',
      screens: (active, pending) =>
        `Pantallas: ${active === null ? 'integradas en esta versión' : `paquete ${active}`}${
          pending === null ? '' : ` · el paquete ${pending} ya está descargado y se usará después del próximo reinicio`
        }. Las pantallas nuevas llegan solas; la app lo comprueba varias veces al día.`,
      functions: (catalog) =>
        `Funciones: catálogo ${catalog.version} (${count(catalog.count)} ${catalog.count === 1 ? 'función' : 'funciones'}, ${
          catalog.downloaded ? 'descargado del servidor' : 'integrado en esta versión'
        })${catalog.pending === null ? '' : ` · el catálogo ${catalog.pending} ya está descargado y se usará después del próximo reinicio`}${
          catalog.refused === null ? '' : ` · el catálogo ${catalog.refused} necesita una versión más reciente de la app`
        }. Las funciones nuevas llegan solas cuando el servidor las tiene.`,
    },
    thisMac: {
      lead: `Lo que Mendly encontró la última vez que revisó ${n.thisDevice}. Se envía con cada problema que describes, para que la IA sepa con qué ${n.device} está ayudando.`,
      unavailable: `La comprobación ${n.ofDevice} aún no está disponible en esta versión.`,
      checking: `Comprobando tu ${n.device}…`,
      checkAgain: 'Comprobar de nuevo',
      lastFailed: (error) => `La última comprobación no terminó: ${error}`,
      keepWatch: `Vigilar ${n.thisDevice}`,
      keepWatchNote:
        'Mendly revisa el disco, la batería y las apps ocupadas cada pocas horas, y muestra una tarjeta cuando algo necesita tu atención. Mientras vigila, no se envía nada.',
      openAtLogin: `Abrir Mendly al iniciar ${n.thisDevice}`,
      waitsIn: 'Espera junto al reloj, en la parte inferior de la pantalla, listo para cuando algo falle.',
      notInstalled: `Esto funciona cuando Mendly está instalado desde ${PRODUCT_SITE}.`,
      onOrOff: (title) => `${title}: Activado o Desactivado`,
    },
    language: {
      title: 'Idioma',
      note: 'La IA responde en el idioma en el que escribes.',
      automatic: (name) => `Automático (${name})`,
    },
  };
}
