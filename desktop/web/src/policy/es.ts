import { OPERATOR, OPERATOR_SITE, PRIVACY_ADDRESS, type PrivacyPolicy } from './types';

export const SPANISH_POLICY: PrivacyPolicy = {
  version: '2026-11-04',
  translates: '2026-11-04',
  appliesNote: 'Esta es una traducción; si difiere de la versión en inglés, se aplica la versión en inglés.',
  title: 'Política de privacidad de Mendly',
  intro:
    'Mendly soluciona problemas de tu equipo con la ayuda de un modelo de IA que funciona a través de nuestro servidor. Esta página explica quién gestiona Mendly, qué sale de tu equipo, qué guardamos y durante cuánto tiempo, quién más lo trata y cómo eliminarlo.',
  sections: [
    {
      title: 'Quiénes somos',
      bullets: [
        `Mendly y su servicio los gestiona ${OPERATOR} (${OPERATOR_SITE}).`,
        `Envía tus preguntas sobre privacidad y tus solicitudes para ver, corregir o eliminar tus datos a ${PRIVACY_ADDRESS}.`,
      ],
    },
    {
      title: 'Qué sale de tu equipo',
      bullets: [
        'Lo que escribes en la app, y capturas de pantalla solo cuando añades una o eliges dejar que la app haga un paso por sí misma («Hazlo por mí»).',
        'Cuando continúas una conversación, sus mensajes anteriores (los tuyos y los del asistente) van con el nuevo, filtrados de la misma manera.',
        'Resultados breves de las comprobaciones que hace la app, nunca la salida sin procesar de los comandos.',
        'Un resumen del dispositivo: el modelo de tu equipo, la versión de su sistema operativo, su memoria y el último análisis de estado.',
        'Cuando preguntas por un aviso de virus o de seguridad que aparece en tu pantalla: los nombres de los sitios web a los que tus navegadores permiten enviar notificaciones y que parecen remitentes de esos avisos. Los demás sitios web solo se cuentan; sus nombres se quedan en tu equipo.',
        'Para iniciar sesión: tu dirección de correo, para un código de un solo uso y para un correo de bienvenida cuando se crea tu cuenta. Iniciar sesión con Apple, Google o Microsoft no envía nada más desde la app: inicias sesión en la página de esa empresa en tu navegador. No hay contraseña.',
      ],
    },
    {
      title: 'Qué se reemplaza antes de salir',
      bullets: [
        'En los textos, tu nombre de usuario y tu carpeta personal, el nombre del equipo, su número de serie, las direcciones MAC y los nombres de redes Wi-Fi se reemplazan por alias como «WIFI_1» antes de enviar nada. Los nombres de Wi-Fi son los de las redes guardadas cuando se inicia la app y los que encuentran sus comprobaciones de Wi-Fi; el nombre de otra red que escribas se envía tal como lo escribiste.',
        'Un nombre formado solo por palabras corrientes (una red llamada «Home», un equipo llamado «Office») solo se reemplaza donde aparece escrito exactamente igual, con las mismas mayúsculas, y una red guardada con un nombre así solo cuando una comprobación de Wi-Fi la ha encontrado. Un nombre de Wi-Fi de menos de cinco caracteres también se reemplaza solo donde aparece escrito exactamente igual.',
        'Las capturas de pantalla que añades se envían sin cambios, así que revísalas antes de enviarlas.',
        'Mientras la app hace un paso por ti, envía capturas solo de la ventana de configuración: todo lo demás de la pantalla aparece en negro, igual que tu nombre, tu cuenta, los nombres del equipo, de las redes y de las impresoras, y cualquier dirección de correo que se muestre.',
        'La relación entre los alias y los nombres reales se queda en tu equipo, en la propia base de datos de la app.',
      ],
    },
    {
      title: 'Qué no sale nunca de tu equipo',
      bullets: [
        'El registro de actividad, los datos para deshacer, los ajustes y la tabla de alias.',
        'La copia de tus conversaciones que muestra el Historial, guardada en tu equipo durante 90 días.',
        'Los nombres de los sitios web que pueden enviar notificaciones, salvo los que parecen avisos falsos.',
        'No se envía absolutamente nada mientras no hayas iniciado sesión.',
      ],
    },
    {
      title: 'Qué guardamos y durante cuánto tiempo',
      bullets: [
        'Tu cuenta: tu dirección de correo y los dispositivos con la sesión iniciada en ella.',
        'Si inicias sesión con Apple, Google o Microsoft: qué empresa, el número de cuenta que te asigna y la dirección de correo que comparte. En el caso de Apple, además, cifrado, un token que da Apple, para poder cerrar la conexión cuando eliminas tu cuenta. Nunca tu contraseña de esa empresa, ni tu nombre ni tus contactos.',
        'Los registros de problemas (tus mensajes, las respuestas de la IA, qué funciones se ejecutaron con sus resultados breves y el resumen del dispositivo), que se eliminan 90 días después de que termine el problema.',
        'Los códigos de inicio de sesión, que se eliminan un día después de caducar, y los tokens de sesión, que se eliminan un mes después de caducar o de ser revocados.',
        'Un inicio de sesión con Apple, Google o Microsoft deja un registro breve (qué empresa, la dirección de internet y la hora), que se elimina un día después.',
        'La dirección de internet desde la que se pidió un código de inicio de sesión se guarda con el código, para limitar cuántos códigos puede pedir una dirección, y se elimina con él. El registro de accesos del servidor web guarda las direcciones de internet unas dos semanas; los registros propios del servicio no las guardan.',
      ],
    },
    {
      title: 'Quién lo ve',
      bullets: [
        'Nuestro proveedor del modelo de IA recibe los textos y resultados filtrados que hacen falta para tu problema, y cualquier captura de pantalla que añadas (tal cual) o que la app tome mientras hace un paso, con condiciones que no permiten entrenar con ellos.',
        'Un segundo proveedor de modelos de IA recibe lo mismo solo cuando el servicio del primero no funciona o está demasiado ocupado, con condiciones del mismo tipo. Mientras la app hace un paso por ti, sus capturas pueden ir a este segundo proveedor en su lugar, al que se le pide que no guarde la conversación.',
        'El proveedor de alojamiento de nuestro servidor, que guarda los datos indicados arriba.',
        'El proveedor que envía nuestros correos de inicio de sesión (y por eso trata tu dirección de correo y el código) y que transporta la conexión entre la app y nuestro servidor (y por eso trata tu dirección de internet y los datos que pasan por ella).',
        'Apple, Google y Microsoft, solo si inicias sesión con ellos; saben que iniciaste sesión en Mendly.',
        'Las tiendas de apps y los fabricantes de tus apps, solo cuando preguntas si tus apps están al día. En un Mac, el equipo pregunta al App Store de Apple por la versión más reciente de cada app que conseguiste allí (enviando los identificadores de esas apps y tu país) y al sitio web de cada app que busca sus propias actualizaciones, igual que lo hace esa app. En un PC, el gestor de paquetes de Windows descarga la lista de programas de Microsoft y pregunta a Microsoft Store por las apps que conseguiste allí; no se envía nada más sobre tus programas. Estas solicitudes salen directamente de tu equipo, no pasan por nuestro servicio, y esos sitios ven la dirección de internet de tu equipo.',
        'Si usas Ocultar mi correo de Apple, Apple te reenvía nuestros correos.',
        'No vendemos datos personales y no hay anuncios.',
      ],
    },
    {
      title: 'Eliminar tu cuenta',
      bullets: [
        'Configuración › Cuenta › Eliminar mi cuenta elimina tu cuenta, tus dispositivos y tus registros de problemas en nuestro servidor, y el registro de actividad, las conversaciones y la tabla de alias de este equipo.',
        'Si iniciaste sesión con Apple, también pedimos a Apple que cierre la conexión de Mendly con tu cuenta de Apple.',
      ],
    },
  ],
};
