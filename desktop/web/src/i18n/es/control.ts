import type { Words } from '../words';
import type { Nouns } from './device';

export function control(n: Nouns): Words['control'] {
  return {
    eyebrow: 'Permiso',
    title: 'Dejar que Mendly use el ratón',
    body: `Tu ${n.device} te lo pregunta una sola vez. En cada lista, activa el interruptor junto a Mendly. Si tu ${n.device} ofrece cerrar Mendly, elige Más tarde.`,
    permissions: {
      screen: { name: 'Grabación de pantalla', why: 'Para que Mendly pueda ver la ventana de configuración.' },
      accessibility: { name: 'Accesibilidad', why: 'Para que Mendly pueda hacer clic y escribir.' },
    },
  };
}
