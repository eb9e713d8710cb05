import { OPERATOR, OPERATOR_SITE, PRIVACY_ADDRESS, type PrivacyPolicy } from './types';

// French sets a no-break space before a colon and a semicolon, and inside its quotation marks.
export const FRENCH_POLICY: PrivacyPolicy = {
  version: '2026-11-04',
  translates: '2026-11-04',
  appliesNote: 'Ceci est une traduction : en cas de différence avec la version anglaise, c’est la version anglaise qui s’applique.',
  title: 'Politique de confidentialité de Mendly',
  intro:
    'Mendly résout les problèmes de votre ordinateur avec l’aide d’un modèle d’IA qui fonctionne par l’intermédiaire de notre serveur. Cette page indique qui exploite Mendly, ce qui quitte votre ordinateur, ce que nous conservons et pendant combien de temps, qui d’autre y a accès, et comment le supprimer.',
  sections: [
    {
      title: 'Qui nous sommes',
      bullets: [
        `Mendly et son service sont exploités par ${OPERATOR} (${OPERATOR_SITE}).`,
        `Envoyez vos questions sur la confidentialité, ainsi que vos demandes d’accès, de rectification ou de suppression de vos données, à ${PRIVACY_ADDRESS}.`,
      ],
    },
    {
      title: 'Ce qui quitte votre ordinateur',
      bullets: [
        'Ce que vous tapez dans l’app, et des captures d’écran uniquement lorsque vous en ajoutez une ou que vous choisissez de laisser l’app faire une étape elle-même (« Le faire pour moi »).',
        'Lorsque vous poursuivez une conversation, ses messages précédents (les vôtres et ceux de l’assistant) accompagnent le nouveau, filtrés de la même manière.',
        'De courts résultats des vérifications que l’app effectue, jamais la sortie brute des commandes.',
        'Un résumé de l’appareil : le modèle de votre ordinateur, la version de son système d’exploitation, sa mémoire et le dernier bilan de santé.',
        'Lorsque vous posez une question sur un avertissement de virus ou de sécurité affiché à l’écran : les noms des sites web que vos navigateurs autorisent à envoyer des notifications et qui ressemblent à des expéditeurs de tels avertissements. Tous les autres sites sont seulement comptés ; leur nom reste sur votre ordinateur.',
        'Pour la connexion : votre adresse e-mail, pour un code à usage unique et pour un e-mail de bienvenue lors de la création de votre compte. Se connecter avec Apple, Google ou Microsoft n’envoie rien de plus depuis l’app : vous vous connectez sur la page de cette entreprise dans votre navigateur. Il n’y a pas de mot de passe.',
      ],
    },
    {
      title: 'Ce qui est remplacé avant de partir',
      bullets: [
        'Dans les textes, votre nom d’utilisateur et votre dossier personnel, le nom de l’ordinateur, son numéro de série, les adresses MAC et les noms de réseaux Wi-Fi sont remplacés par des alias comme « WIFI_1 » avant tout envoi. Les noms Wi-Fi sont ceux des réseaux enregistrés au démarrage de l’app et ceux que ses vérifications Wi-Fi trouvent ; le nom d’un autre réseau que vous tapez est envoyé tel que vous l’avez écrit.',
        'Un nom fait uniquement de mots courants (un réseau appelé « Home », un ordinateur appelé « Office ») n’est remplacé que là où il est écrit exactement ainsi, avec les mêmes majuscules, et un réseau enregistré portant un tel nom seulement une fois qu’une vérification Wi-Fi l’a trouvé. Un nom Wi-Fi de moins de cinq caractères n’est lui aussi remplacé que là où il est écrit exactement.',
        'Les captures d’écran que vous ajoutez sont envoyées telles quelles ; vérifiez-les donc avant de les envoyer.',
        'Pendant que l’app fait une étape pour vous, elle envoie des captures de la seule fenêtre des paramètres : tout le reste de l’écran est noirci, de même que votre nom, votre compte, les noms de l’ordinateur, des réseaux et des imprimantes, et toute adresse e-mail affichée.',
        'La correspondance entre les alias et les noms eux-mêmes reste sur votre ordinateur, dans la base de données de l’app.',
      ],
    },
    {
      title: 'Ce qui ne quitte jamais votre ordinateur',
      bullets: [
        'Le journal d’activité, les données d’annulation, les paramètres et la table des alias.',
        'La copie de vos conversations que l’Historique affiche, conservée sur votre ordinateur pendant 90 jours.',
        'Les noms des sites web autorisés à envoyer des notifications, sauf ceux qui ressemblent à de faux avertissements.',
        'Rien du tout n’est envoyé tant que vous êtes déconnecté.',
      ],
    },
    {
      title: 'Ce que nous conservons, et pendant combien de temps',
      bullets: [
        'Votre compte : votre adresse e-mail et les appareils qui y sont connectés.',
        'Si vous vous connectez avec Apple, Google ou Microsoft : quelle entreprise, le numéro de compte qu’elle vous attribue et l’adresse e-mail qu’elle partage. Pour Apple en plus, chiffré, un jeton fourni par Apple, afin de pouvoir mettre fin à la connexion lorsque vous supprimez votre compte. Jamais votre mot de passe chez eux, ni nom ni contacts.',
        'Les dossiers de problèmes (vos messages, les réponses de l’IA, les fonctions lancées avec leurs courts résultats, et le résumé de l’appareil), supprimés 90 jours après la fin du problème.',
        'Les codes de connexion, supprimés un jour après leur expiration, et les jetons de connexion, supprimés un mois après leur expiration ou leur révocation.',
        'Une connexion par Apple, Google ou Microsoft laisse une brève trace (quelle entreprise, l’adresse internet, l’heure), supprimée un jour plus tard.',
        'L’adresse internet depuis laquelle un code de connexion a été demandé est conservée avec le code, pour limiter le nombre de codes qu’une adresse peut demander, et supprimée avec lui. Le journal d’accès du serveur web conserve les adresses internet pendant environ deux semaines ; les journaux propres au service ne les enregistrent pas.',
      ],
    },
    {
      title: 'Qui voit ces données',
      bullets: [
        'Notre fournisseur de modèle d’IA reçoit les textes et résultats filtrés nécessaires à votre problème, ainsi que toute capture d’écran que vous ajoutez (telle quelle) ou que l’app prend en faisant une étape, selon des conditions qui interdisent de s’en servir pour l’entraînement.',
        'Un second fournisseur de modèle d’IA reçoit la même chose uniquement lorsque le service du premier est en panne ou trop chargé, selon des conditions du même type. Pendant que l’app fait une étape pour vous, ses captures peuvent aller à ce second fournisseur à la place, à qui il est demandé de ne pas conserver la conversation.',
        'L’hébergeur de notre serveur, qui détient les données indiquées ci-dessus.',
        'Le prestataire qui envoie nos e-mails de connexion (et traite donc votre adresse e-mail et le code) et qui achemine la connexion entre l’app et notre serveur (et traite donc votre adresse internet et les données qui transitent).',
        'Apple, Google et Microsoft, uniquement si vous vous connectez avec eux ; ils apprennent que vous vous êtes connecté à Mendly.',
        'Les boutiques d’apps et les éditeurs de vos apps, uniquement lorsque vous demandez si vos apps sont à jour. Sur un Mac, l’ordinateur demande à l’App Store d’Apple la dernière version de chaque app obtenue là (en envoyant les identifiants de ces apps et votre pays), ainsi qu’au site web de chaque app qui cherche elle-même ses mises à jour, comme le fait cette app. Sur un PC, le gestionnaire de paquets de Windows télécharge la liste des programmes de Microsoft et interroge le Microsoft Store sur les apps obtenues là ; rien d’autre n’est envoyé sur vos programmes. Ces requêtes partent directement de votre ordinateur, sans passer par notre service, et ces sites voient l’adresse internet de votre ordinateur.',
        'Si vous utilisez « Masquer mon adresse e-mail » d’Apple, Apple vous transfère nos e-mails.',
        'Nous ne vendons pas de données personnelles, et il n’y a pas de publicité.',
      ],
    },
    {
      title: 'Supprimer votre compte',
      bullets: [
        'Paramètres › Compte › Supprimer mon compte supprime votre compte, vos appareils et vos dossiers de problèmes sur notre serveur, ainsi que le journal d’activité, les conversations et la table des alias sur cet ordinateur.',
        'Si vous vous êtes connecté avec Apple, nous demandons aussi à Apple de mettre fin à la connexion de Mendly à votre compte Apple.',
      ],
    },
  ],
};
