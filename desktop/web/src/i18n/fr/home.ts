import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `Qu'est-ce qui ne va pas avec votre ${n.device}\u00a0?`,
    placeholder: 'Décrivez-le ici, avec vos propres mots',
    placeholderAttached: 'Ajoutez quelques mots',
    orChoose: 'Ou choisissez\u00a0:',
    choiceWifi: 'Mon Wi-Fi se coupe sans arrêt',
    choicePrinter: "Mon imprimante n'imprime pas",
    choiceSlow: `Mon ${n.device} est lent`,
    choiceScan: `Vérifier tout mon ${n.device}`,
    troubleTitle: 'Impossible de se connecter à Mendly pour le moment',
    tellMore: 'En savoir plus',
    diskFullTitle: `Votre ${n.device} n'a presque plus d'espace libre`,
    diskFullBody: "Cela peut le ralentir et empêcher l'enregistrement de vos photos et e-mails.",
    diskFullAction: "Libérer de l'espace",
    diskFullAsk: `Libérer de l'espace sur mon ${n.device}`,
    diskFailingTitle: `Le disque ${n.ofDevice} signale un problème`,
    diskFailingBody: 'Sauvegardez bientôt vos photos et vos fichiers.',
    diskFailingAsk: 'Mon disque signale un problème',
    batteryTitle: `La batterie ${n.ofDevice} doit être révisée`,
    batteryBody: `Elle peut se vider vite ou éteindre ${n.theDevice} sans prévenir.`,
    batteryAsk: `La batterie de mon ${n.device} indique qu'elle doit être révisée`,
    busyTitle: (app) => `${app} est occupé depuis une demi-heure`,
    busyBody: `Cela peut rendre votre ${n.device} lent et le faire chauffer.`,
    busyAsk: (app) => `${app} occupe mon ${n.device} depuis une demi-heure`,
    updateTitle: 'Une nouvelle version de Mendly est prête',
    updateBody: "La mise à jour est gratuite, et Mendly se rouvre tout seul une fois qu'elle est terminée.",
    tooOldTitle: 'Mendly doit être mis à jour',
    tooOldBody: "Cette version est trop ancienne pour se connecter. La mise à jour est gratuite, et Mendly se rouvre tout seul une fois qu'elle est terminée.",
    blockedTitle: 'Mendly ne peut pas se connecter',
    offlineTitle: `Votre ${n.device} n'est pas connecté à Internet`,
    offlineBody: "Mendly a besoin d'Internet pour discuter avec vous, mais il peut quand même essayer de réparer la connexion tout seul.",
    offlineAction: 'Réparer ma connexion Internet',
    offlineNote: 'Gratuit. Vous décidez de ce qui est modifié.',
  };
}
