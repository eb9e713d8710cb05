import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';

export function common(): Words['common'] {
  return {
    back: 'Retour',
    notNow: 'Plus tard',
    tryAgain: 'Réessayer',
    trying: 'Nouvel essai…',
    cancel: 'Annuler',
    remove: 'Supprimer',
    done: 'Terminé',
    skip: 'Passer',
    skipped: 'Passé',
    undo: 'Annuler',
    undoing: 'Annulation…',
    undone: 'Annulé',
    checking: 'Vérification…',
    connecting: 'Connexion…',
    updateNow: 'Mettre à jour',
    updating: 'Mise à jour…',
    on: 'Activé',
    off: 'Désactivé',
    open: 'Ouvrir',
    history: 'Historique',
    settings: 'Paramètres',
    updateTakesMinutes: 'Cela peut prendre quelques minutes.',
    updateFailedLong: `La mise à jour n'a pas fonctionné. Réessayez dans quelques minutes, ou téléchargez de nouveau Mendly sur ${PRODUCT_SITE}.`,
    updateFailedShort: "La mise à jour n'a pas fonctionné. Réessayez dans quelques minutes.",
    updateNotInstalled: "La mise à jour ne s'est pas installée. Réessayez plus tard.",
  };
}
