import type { Words } from '../words';
import type { Nouns } from './device';

export function control(n: Nouns): Words['control'] {
  return {
    eyebrow: 'Berechtigung',
    title: 'Mendly die Maus verwenden lassen',
    body: `Ihr ${n.device} fragt Sie einmal. Schalten Sie in jeder Liste den Schalter neben Mendly ein. Wenn Ihr ${n.device} anbietet, Mendly zu beenden, wählen Sie „Später“.`,
    permissions: {
      screen: { name: 'Bildschirmaufnahme', why: 'Damit Mendly das Einstellungsfenster sehen kann.' },
      accessibility: { name: 'Bedienungshilfen', why: 'Damit Mendly klicken und tippen kann.' },
    },
  };
}
