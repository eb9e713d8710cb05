import type { Words } from '../words';
import type { Nouns } from './device';

export function control(n: Nouns): Words['control'] {
  const device = n.theDevice.charAt(0).toUpperCase() + n.theDevice.slice(1);
  return {
    eyebrow: 'Autorisation',
    title: 'Laisser Mendly utiliser la souris',
    body: `${device} vous le demande une seule fois. Dans chaque liste, activez le bouton à côté de Mendly. Si ${n.theDevice} propose de quitter Mendly, choisissez Plus tard.`,
    permissions: {
      screen: { name: "Enregistrement de l'écran", why: 'Pour que Mendly puisse voir la fenêtre des paramètres.' },
      accessibility: { name: 'Accessibilité', why: 'Pour que Mendly puisse cliquer et taper.' },
    },
  };
}
