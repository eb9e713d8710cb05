import type { Words } from '../words';

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: "Décrivez un problème ou collez un message d'erreur",
      label: 'Décrivez un problème',
      addScreenshot: "Ajouter une capture d'écran",
      send: 'Envoyer',
    },
    stop: {
      label: 'Arrêter',
      title: 'Arrêter (Échap)',
    },
    thinking: 'Réflexion…',
    readouts: 'Relevés',
  };
}
