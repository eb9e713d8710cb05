import type { Words } from '../words';
import type { Nouns } from './device';

export function control(n: Nouns): Words['control'] {
  const device = n.theDevice.charAt(0).toUpperCase() + n.theDevice.slice(1);
  return {
    eyebrow: 'Autorizzazione',
    title: 'Lascia che Mendly usi il mouse',
    body: `${device} te lo chiede una volta sola. In ogni elenco, attiva l'interruttore accanto a Mendly. Se ${n.theDevice} propone di chiudere Mendly, scegli Più tardi.`,
    permissions: {
      screen: { name: 'Registrazione schermo', why: 'Così Mendly può vedere la finestra delle impostazioni.' },
      accessibility: { name: 'Accessibilità', why: 'Così Mendly può fare clic e scrivere.' },
    },
  };
}
