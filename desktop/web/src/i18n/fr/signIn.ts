import type { Words } from '../words';

const opening = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Bienvenue dans Mendly',
    label: 'Connexion',
    title: 'Se connecter à Mendly',
    or: 'ou',
    codeIntro: 'Nous vous enverrons un code à 6 chiffres par e-mail. Aucun mot de passe à retenir.',
    emailLabel: 'Adresse e-mail',
    sendCode: 'Envoyer le code',
    enterEmail: 'Veuillez saisir votre adresse e-mail.',
    sixDigits: 'Le code comporte 6 chiffres.',
    browserTitle: 'Terminez dans votre navigateur',
    waitingBrowser: 'En attente de votre navigateur…',
    openAgain: 'Rouvrir',
    moreTitle: 'Encore une étape',
    codeTitle: 'Saisissez le code',
    codeSentBefore: 'Nous avons envoyé un code à 6 chiffres à ',
    codeSentAfter: '.',
    codeLabel: 'Code à 6 chiffres',
    signIn: 'Se connecter',
    newCode: 'Envoyer un nouveau code',
    changeEmail: "Changer d'adresse e-mail",
    cancelled: 'La connexion a été annulée.',
    timedOut: 'Cela a pris trop de temps. Réessayez.',
    wrongCode: "Ce code est incorrect ou a expiré. Vérifiez l'e-mail, ou envoyez un nouveau code.",
    thatProvider: 'ce fournisseur',
    browserLine: (name) => `Nous avons ouvert ${name} dans votre navigateur. Connectez-vous là-bas, puis revenez ici.`,
    failedLine: (name) => `La connexion avec ${name} n'a pas fonctionné. Réessayez, ou utilisez votre adresse e-mail.`,
    moreStepLine: (name) =>
      `${opening(name)} ne nous a pas fourni d'adresse e-mail que nous pouvons confirmer. Saisissez la vôtre et nous vous enverrons un code à 6 chiffres. Nous utilisons cette adresse pour les codes de connexion et les reçus.`,
    removeLine: (name) =>
      `Supprimer ${name}\u00a0? Ce compte ${name} ne fera plus partie de vos moyens de connexion. Les appareils déjà connectés le restent.`,
  };
}
