import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';

const { count } = numbersFor('es-ES');

export function connection(n: Nouns): Words['connection'] {
  return {
    generic: 'No se puede contactar con el servidor de Mendly. Comprueba tu conexión a internet.',
    slow: 'Todavía conectando. Está tardando más de lo normal; comprueba tu conexión a internet.',
    notConnected: 'Sin conexión. Comprueba tu conexión a internet y vuelve a intentarlo.',
    reasons: {
      unreachable: 'No se ha podido contactar con el servidor. Comprueba tu conexión a internet.',
      refused: 'El servidor ha rechazado la conexión.',
      timeout: 'El servidor no ha respondido a tiempo.',
      tls: 'No se ha podido establecer una conexión segura con el servidor.',
      rejected: 'El servidor no ha aceptado la conexión.',
      dropped: 'Se ha perdido la conexión con el servidor.',
      token: 'No se ha podido renovar tu inicio de sesión.',
      crashed: 'Algo ha fallado en la conexión de la aplicación.',
    },
    tryingNow: 'Reintentando ahora…',
    tryingIn: (seconds) => `Nuevo intento en ${count(seconds)} s`,
    homeTitle: 'No se puede conectar con Mendly ahora mismo',
    homeInternetTrying: `Comprueba que ${n.thisDevice} está conectado a internet. Mendly sigue intentándolo.`,
    homeTrying: 'Mendly sigue intentándolo por su cuenta.',
    homeInternetStopped: `Comprueba que ${n.thisDevice} está conectado a internet y haz clic en Reintentar.`,
    homeStopped: 'Haz clic en Reintentar. Si vuelve a pasar, cierra Mendly y ábrelo de nuevo.',
  };
}
