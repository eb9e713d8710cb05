import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

export function helper(n: Nouns): Words['helper'] {
  return {
    label: 'Assistant administrateur',
    failed: 'Cela n\'a pas fonctionné. Réessayez ou choisissez «\u00a0Plus tard\u00a0».',
    allowTitle: 'Autoriser Mendly à corriger des réglages',
    allowBody: `Certaines corrections, comme redémarrer une imprimante, demandent votre autorisation une seule fois. C\'est toujours vous qui décidez de ce que Mendly modifie. ${n.system} vous demandera de confirmer.`,
    allow: 'Autoriser',
    settingUp: 'Configuration…',
    approvalTitle: 'Presque terminé',
    approvalBefore: 'Dans Réglages Système, activez l\'interrupteur',
    approvalAfter: `à côté de Mendly. Votre ${n.device} peut vous demander votre mot de passe.`,
    openSettings: 'Ouvrir Réglages Système',
    missingTitle: 'Une partie de Mendly est manquante',
    missingBody: `Veuillez télécharger à nouveau Mendly depuis ${PRODUCT_SITE}.`,
    install: 'Installer l\'assistant',
    uninstall: 'Supprimer l\'assistant',
    ready: 'Installé et prêt.',
    starting: 'Installé, mais il ne répond pas encore. Il démarre généralement en quelques secondes.',
    approval: 'Presque fini\u00a0: autorisez l\'assistant de Mendly dans Réglages Système › Général › Ouverture et extensions.',
    notInstalled: 'Non installé. Les questions et la plupart des vérifications fonctionnent sans lui\u00a0; les corrections qui demandent des droits d\'administrateur le demanderont.',
    notFound: 'L\'assistant est absent de cette copie de l\'app. Veuillez réinstaller Mendly.',
    unsupported: `L\'assistant n\'est pas disponible sur cette version de ${n.system}.`,
  };
}
