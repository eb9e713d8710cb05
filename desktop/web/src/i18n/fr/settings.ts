import { lowerFirst } from '../case';
import type { Words } from '../words';
import type { Nouns } from './device';

// French sets a no-break space before a colon.
const COLON = '\u00a0:';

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
      undid: (title) => `Annulé${COLON} ${lowerFirst(title)}`,
      unfinished: 'Inachevé',
    },
    language: {
      title: 'Langue',
      automatic: (name) => `Automatique (${name})`,
    },
  };
}
