import { numbersFor } from '../numbers';
import { isSingular } from '../plural';
import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

// French sets a no-break space before a colon.
const COLON = '\u00a0:';
const { count } = numbersFor('fr-FR');

export function settings(n: Nouns): Words['settings'] {
  return {
    title: 'Paramètres',
    sectionsLabel: 'Sections des paramètres',
    sections: {
      permissions: 'Autorisations',
      account: 'Compte',
      privacy: 'Confidentialité',
      history: 'Historique',
      'this-mac': n.thisDevice.charAt(0).toUpperCase() + n.thisDevice.slice(1),
      helper: 'Assistant',
      updates: 'Mises à jour',
    },
    permissionsLead:
      'Ce que fait Mendly quand il veut modifier quelque chose. Les vérifications ne font que lire des informations et ne demandent jamais rien. Les corrections risquées (perte de données, redémarrage, mots de passe perdus) demandent toujours, même en mode Auto, et Jamais les bloque aussi.',
    modes: { auto: 'Auto', ask: 'Demander', never: 'Jamais' },
    modesLegend: (group) => `${group}${COLON} Auto, Demander ou Jamais`,
    groups: {
      printer: {
        label: 'Imprimante et scanner',
        example: "reprendre une imprimante, annuler les travaux bloqués, redémarrer l'impression",
      },
      network: { label: 'Wi-Fi et réseau', example: "renouveler l'adresse, changer de DNS" },
      power: {
        label: 'Batterie et alimentation',
        example: "changer le mode d'alimentation, fixer la limite de charge de la batterie",
      },
      cleanup: { label: 'Nettoyage', example: "déplacer les fichiers inutiles vers un dossier d'attente" },
      apps: {
        label: 'Apps et apps au démarrage',
        example: 'fermer une app, désactiver une app qui démarre à l’ouverture de session',
      },
      devices: {
        label: 'Son, Bluetooth et caméra',
        example: 'réactiver le son, changer le volume, redémarrer le son, le Bluetooth ou la caméra',
      },
      system: {
        label: 'Réparation de disque',
        example: 'réparer un disque branché (demande toujours avant, sauf si vous choisissez Jamais)',
      },
      settings: {
        label: `Autres paramètres ${n.ofDevice}`,
        example: "mode sombre, barre des tâches, délai avant l'extinction de l'écran",
      },
    },
    account: {
      notConnected: 'Non connecté',
      signedInAs: 'Connecté en tant que',
      signOut: 'Se déconnecter',
      deleteAccount: 'Supprimer mon compte…',
      deleteWarning: (apple) =>
        `Cette action supprime votre compte, vos appareils et vos dossiers de problèmes sur le serveur, ainsi que l'historique et la table des alias sur ${n.thisDevice}${
          apple === 'linked' ? ', et met fin à la connexion de Mendly à votre compte Apple' : ''
        }. Elle est irréversible.${
          apple === 'unknown'
            ? ' Si vous vous êtes connecté avec Apple, elle met aussi fin à la connexion de Mendly à votre compte Apple.'
            : ''
        }`,
      keep: 'Garder mon compte',
      deleteAll: 'Oui, tout supprimer',
    },
    ways: {
      title: 'Moyens de connexion',
      notLoaded: "Les moyens de connexion n'ont pas pu être chargés pour le moment.",
      emailCode: 'Code par e-mail',
      hideMyEmailApple: 'Masquer mon adresse e-mail (Apple)',
      hideMyEmail: 'Masquer mon adresse e-mail',
      codesReach: 'Les codes sont envoyés à cette adresse.',
      codesCantReach: "Les codes n'arrivent pas encore à cette adresse",
      noEmail: "Pas d'adresse e-mail",
      keepIt: 'Le garder',
      add: (provider) => `Ajouter ${provider}`,
    },
    privacy: {
      lead: `Ce qui quitte ${n.thisDevice}, et ce qui ne le quitte jamais.`,
      items: [
        {
          bold: `Envoyé au serveur Mendly${COLON}`,
          rest: ` ce que vous tapez, de courts résultats des vérifications qu'il lance (jamais la sortie brute des commandes) et un résumé de l'appareil${COLON} le modèle ${n.ofDevice}, la version de ${n.system}, la mémoire et le dernier bilan de santé.`,
        },
        {
          bold: `Remplacé d'abord par des alias${COLON}`,
          rest: ` votre nom d'utilisateur et votre dossier personnel, le nom de l'ordinateur, le numéro de série, les adresses MAC et les noms des réseaux Wi-Fi enregistrés sur ${n.thisDevice} ou trouvés par ses vérifications. La correspondance entre les alias et les vrais noms reste sur ${n.thisDevice}, dans la base de données de l'app.`,
        },
        { bold: "Les captures d'écran", rest: " ne sont envoyées que si vous en ajoutez une, et l'app vous le signale." },
        {
          bold: "Rien n'est envoyé",
          rest: ` tant que vous êtes déconnecté. Votre historique des vérifications et des modifications, les données d'annulation et les réglages ne quittent jamais ${n.thisDevice}.`,
        },
      ],
      policyTitle: (title, version) => `${title} (version ${version})`,
    },
    history: {
      conversations: 'Conversations',
      conversationsLead: 'Ouvrez-en une pour la relire ou reprendre là où vous vous étiez arrêté.',
      conversation: 'Conversation',
      checksAndChanges: 'Vérifications et modifications',
      lead: 'Chaque vérification et chaque modification, de la plus récente à la plus ancienne. Les modifications peuvent être annulées ici pendant 30 jours.',
      empty: 'Rien pour le moment. Les vérifications et les corrections apparaîtront ici.',
      check: ' · vérification',
      undoFailed: "Cette modification n'a pas pu être annulée.",
      outcomes: {
        ok: 'Fait',
        undone: 'Annulé',
        denied: 'Vous avez refusé',
        error: "N'a pas marché",
        timeout: 'Trop long',
      },
      statuses: { fixed: 'Réglé', not_fixed: 'Non réglé', refused: 'Terminé', ended: 'Terminé' },
      undid: (title) => `Annulé${COLON} ${title.toLocaleLowerCase('fr-FR')}`,
      unfinished: 'Inachevé',
    },
    updates: {
      lead: "Mendly recherche une nouvelle version à chaque démarrage. Les mises à jour ne viennent que de Mendly, et chacune est vérifiée avant d'être installée.",
      newest: "C'est la version la plus récente.",
      available: (version) => `La version ${version} est disponible`,
      details: 'Détails',
      check: 'Rechercher des mises à jour',
      install: 'Installer et redémarrer',
      installing: 'Installation…',
      screens: (active, pending) =>
        `Écrans${COLON} ${active === null ? 'intégrés à cette version' : `paquet ${active}`}${
          pending === null ? '' : ` · le paquet ${pending} est téléchargé et sera utilisé après le prochain redémarrage`
        }. Les nouveaux écrans arrivent d'eux-mêmes, l'application vérifie plusieurs fois par jour.`,
      functions: (catalog) =>
        `Fonctions${COLON} catalogue ${catalog.version} (${count(catalog.count)} ${isSingular('fr', catalog.count) ? 'fonction' : 'fonctions'}, ${
          catalog.downloaded ? 'téléchargé depuis le serveur' : 'intégré à cette version'
        })${catalog.pending === null ? '' : ` · le catalogue ${catalog.pending} est téléchargé et sera utilisé après le prochain redémarrage`}${
          catalog.refused === null ? '' : ` · le catalogue ${catalog.refused} demande une version plus récente de l'application`
        }. Les nouvelles fonctions arrivent d'elles-mêmes dès que le serveur les propose.`,
    },
    thisMac: {
      lead: `Ce que Mendly a trouvé lors de sa dernière vérification ${n.ofDevice}. Ces informations accompagnent chaque problème que vous décrivez, pour que l'IA connaisse ${n.theDevice} qu'elle aide.`,
      unavailable: `La vérification ${n.ofDevice} n'est pas encore disponible dans cette version.`,
      checking: `Vérification de votre ${n.device}…`,
      checkAgain: 'Vérifier à nouveau',
      lastFailed: (error) => `La dernière vérification n'a pas abouti${COLON} ${error}`,
      keepWatch: `Surveiller ${n.thisDevice}`,
      keepWatchNote:
        "Toutes les quelques heures, Mendly vérifie le disque, la batterie et les apps occupées, et affiche une carte quand quelque chose a besoin de vous. Rien n'est envoyé pendant la surveillance.",
      openAtLogin: `Ouvrir Mendly au démarrage ${n.ofDevice}`,
      waitsIn: "Mendly attend près de l'horloge, en bas de l'écran, prêt à aider quand quelque chose ne va pas.",
      notInstalled: `Cela fonctionne une fois Mendly installé depuis ${PRODUCT_SITE}.`,
      onOrOff: (title) => `${title}${COLON} Activé ou Désactivé`,
    },
    language: {
      title: 'Langue',
      note: "L'IA répond dans la langue dans laquelle vous écrivez.",
      automatic: (name) => `Automatique (${name})`,
    },
  };
}
