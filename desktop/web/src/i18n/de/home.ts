import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `Was ist mit Ihrem ${n.device} los?`,
    placeholder: 'Beschreiben Sie es hier in Ihren eigenen Worten',
    placeholderAttached: 'Schreiben Sie ein paar Worte dazu',
    orChoose: 'Oder wählen Sie:',
    choiceWifi: 'Mein WLAN bricht ständig ab',
    choicePrinter: 'Mein Drucker druckt nicht',
    choiceSlow: `Mein ${n.device} ist langsam`,
    choiceScan: `Meinen ganzen ${n.device} prüfen`,
    troubleTitle: 'Gerade keine Verbindung zu Mendly',
    tellMore: 'Mehr erfahren',
    diskFullTitle: `Ihr ${n.device} hat kaum noch freien Speicher`,
    diskFullBody: 'Das kann ihn langsam machen und verhindern, dass Fotos und E-Mails gespeichert werden.',
    diskFullAction: 'Speicher freigeben',
    diskFullAsk: `Speicher auf meinem ${n.device} freigeben`,
    diskFailingTitle: `Der Datenträger Ihres ${n.deviceGenitive} meldet ein Problem`,
    diskFailingBody: 'Sichern Sie bald Ihre Fotos und Dateien.',
    diskFailingAsk: 'Mein Datenträger meldet ein Problem',
    batteryTitle: `Ihr ${n.device} meldet: ${n.battery} braucht Wartung`,
    batteryBody: `Ihr ${n.device} kann dadurch schnell leer werden oder sich ohne Vorwarnung ausschalten.`,
    batteryAsk: `Mein ${n.device} meldet: ${n.battery} braucht Wartung`,
    busyTitle: (app) => `${app} ist seit einer halben Stunde beschäftigt`,
    busyBody: `Das kann Ihren ${n.device} langsam und warm machen.`,
    busyAsk: (app) => `${app} beschäftigt meinen ${n.device} seit einer halben Stunde`,
    updateTitle: 'Eine neue Version von Mendly ist bereit',
    updateBody: 'Das Update ist kostenlos, und Mendly öffnet sich danach von selbst wieder.',
    tooOldTitle: 'Mendly braucht ein Update',
    tooOldBody: 'Diese Version ist zu alt, um sich zu verbinden. Das Update ist kostenlos, und Mendly öffnet sich danach von selbst wieder.',
    blockedTitle: 'Mendly kann keine Verbindung herstellen',
    offlineTitle: `Ihr ${n.device} ist nicht mit dem Internet verbunden`,
    offlineBody: 'Mendly braucht das Internet, um mit Ihnen zu sprechen, kann aber trotzdem versuchen, die Verbindung selbst zu reparieren.',
    offlineAction: 'Meine Internetverbindung reparieren',
    offlineNote: 'Kostenlos. Was geändert wird, entscheiden Sie.',
  };
}
