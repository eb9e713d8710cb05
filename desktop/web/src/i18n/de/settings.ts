import { numbersFor } from '../numbers';
import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';
import { ELLIPSIS } from './ellipsis';

const { count } = numbersFor('de-DE');

export function settings(n: Nouns): Words['settings'] {
  return {
    title: 'Einstellungen',
    sectionsLabel: 'Bereiche der Einstellungen',
    sections: {
      permissions: 'Berechtigungen',
      account: 'Konto',
      privacy: 'Datenschutz',
      history: 'Verlauf',
      'this-mac': `Dieser ${n.device}`,
      helper: 'Helfer',
      updates: 'Updates',
    },
    permissionsLead:
      'Was Mendly tut, wenn es etwas ändern möchte. Prüfungen lesen nur Informationen und fragen nie. Riskante Korrekturen (Datenverlust, ein Neustart, verlorene Passwörter) fragen immer, auch bei „Automatisch“, und „Nie“ hält auch sie auf.',
    modes: { auto: 'Automatisch', ask: 'Fragen', never: 'Nie' },
    modesLegend: (group) => `${group}: Automatisch, Fragen oder Nie`,
    groups: {
      printer: {
        label: 'Drucker und Scanner',
        example: 'einen Drucker fortsetzen, hängende Aufträge abbrechen, den Druckdienst neu starten',
      },
      network: { label: 'WLAN und Netzwerk', example: 'die Adresse erneuern, DNS ändern' },
      power: {
        label: `${n.battery} und Energie`,
        example: `den Energiemodus ändern, die Ladegrenze des ${n.battery}s festlegen`,
      },
      cleanup: { label: 'Aufräumen', example: 'Datenmüll in einen Wartebereich verschieben' },
      apps: {
        label: 'Apps und Autostart-Apps',
        example: 'eine App schließen, eine App abschalten, die bei der Anmeldung startet',
      },
      devices: {
        label: 'Ton, Bluetooth und Kamera',
        example: 'die Stummschaltung aufheben, die Lautstärke ändern, den Ton, Bluetooth oder die Kamera neu starten',
      },
      system: {
        label: 'Laufwerksreparatur',
        example: 'ein angeschlossenes Laufwerk reparieren (fragt immer vorher, außer Sie wählen „Nie“)',
      },
      settings: {
        label: `Weitere Einstellungen des ${n.deviceGenitive}`,
        example: 'dunkler Modus, die Taskleiste, wann sich der Bildschirm ausschaltet',
      },
    },
    account: {
      notConnected: 'Nicht verbunden',
      signedInAs: 'Angemeldet als',
      signOut: 'Abmelden',
      deleteAccount: 'Mein Konto löschen …',
      deleteWarning: (apple) =>
        `Damit werden Ihr Konto, Ihre Geräte und Ihre Problemberichte auf dem Server sowie der Verlauf und die Alias-Zuordnung auf diesem ${n.device} gelöscht${
          apple === 'linked' ? ', und die Verbindung von Mendly zu Ihrem Apple Account wird beendet' : ''
        }. Das lässt sich nicht rückgängig machen.${
          apple === 'unknown'
            ? ' Wenn Sie sich mit Apple angemeldet haben, wird auch die Verbindung von Mendly zu Ihrem Apple Account beendet.'
            : ''
        }`,
      keep: 'Konto behalten',
      deleteAll: 'Ja, alles löschen',
    },
    ways: {
      title: 'Anmeldemöglichkeiten',
      notLoaded: 'Die Anmeldemöglichkeiten konnten gerade nicht geladen werden.',
      emailCode: 'Code per E-Mail',
      hideMyEmailApple: 'E-Mail-Adresse verbergen (Apple)',
      hideMyEmail: 'E-Mail-Adresse verbergen',
      codesReach: 'Codes werden an diese Adresse gesendet.',
      codesCantReach: 'Codes erreichen diese Adresse noch nicht',
      noEmail: 'Keine E-Mail-Adresse',
      keepIt: 'Behalten',
      add: (provider) => `${provider} hinzufügen`,
    },
    privacy: {
      lead: `Was Ihren ${n.device} verlässt und was nie.`,
      items: [
        {
          bold: 'An den Mendly-Server gesendet:',
          rest: ` was Sie eingeben, kurze Ergebnisse der Prüfungen, die es ausführt (nie die rohe Ausgabe von Befehlen), und eine Gerätezusammenfassung: das Modell des ${n.deviceGenitive}, die ${n.system}-Version, der Arbeitsspeicher und die letzte Zustandsprüfung.`,
        },
        {
          bold: 'Vorher durch Aliasnamen ersetzt:',
          rest: ` Ihr Benutzername und Ihr Benutzerordner, der Name des Computers, die Seriennummer, MAC-Adressen und die Namen der WLANs, die auf diesem ${n.device} gespeichert sind oder die seine Prüfungen finden. Die Zuordnung der Aliasnamen zu den echten Namen bleibt auf diesem ${n.device}, in der eigenen Datenbank der App.`,
        },
        { bold: 'Bildschirmfotos', rest: ' werden nur gesendet, wenn Sie eines hinzufügen, und die App sagt es Ihnen.' },
        {
          bold: 'Nichts wird gesendet,',
          rest: ` solange Sie abgemeldet sind. Ihr Verlauf der Prüfungen und Änderungen, die Daten zum Rückgängigmachen und die Einstellungen verlassen diesen ${n.device} nie.`,
        },
      ],
      policyTitle: (title, version) => `${title} (Version ${version})`,
    },
    history: {
      conversations: 'Unterhaltungen',
      conversationsLead: 'Öffnen Sie eine, um sie noch einmal zu lesen oder dort weiterzumachen, wo Sie aufgehört haben.',
      conversation: 'Unterhaltung',
      checksAndChanges: 'Prüfungen und Änderungen',
      lead: 'Jede Prüfung und jede Änderung, die neuesten zuerst. Änderungen lassen sich hier 30 Tage lang rückgängig machen.',
      empty: 'Noch nichts. Prüfungen und Korrekturen erscheinen hier.',
      check: ' · Prüfung',
      undoFailed: 'Diese Änderung konnte nicht rückgängig gemacht werden.',
      outcomes: {
        ok: 'Erledigt',
        undone: 'Rückgängig gemacht',
        denied: 'Von Ihnen abgelehnt',
        error: 'Hat nicht geklappt',
        timeout: 'Hat zu lange gedauert',
      },
      statuses: { fixed: 'Behoben', not_fixed: 'Nicht behoben', refused: 'Beendet', ended: 'Beendet' },
      // German titles begin with a noun, which keeps its capital.
      // German writes its nouns with a capital inside a sentence too: the title keeps its letters.
      undid: (title) => `Rückgängig gemacht: ${title}`,
      unfinished: 'Nicht abgeschlossen',
    },
    updates: {
      lead: 'Mendly sucht bei jedem Start nach einer neuen Version. Updates kommen nur von Mendly, und jedes wird vor der Installation geprüft.',
      newest: 'Dies ist die neueste Version.',
      available: (version) => `Version ${version} ist verfügbar`,
      details: 'Details',
      check: 'Nach Updates suchen',
      install: 'Installieren und neu starten',
      installing: `Wird installiert${ELLIPSIS}`,
      screens: (active, pending) =>
        `Oberfläche: ${active === null ? 'in diese Version eingebaut' : `Paket ${active}`}${
          pending === null ? '' : ` · Paket ${pending} ist heruntergeladen und wird nach dem nächsten Neustart verwendet`
        }. Eine neue Oberfläche kommt von selbst; die App sieht mehrmals am Tag nach.`,
      functions: (catalog) =>
        `Funktionen: Katalog ${catalog.version} (${count(catalog.count)} ${catalog.count === 1 ? 'Funktion' : 'Funktionen'}, ${
          catalog.downloaded ? 'vom Server heruntergeladen' : 'in diese Version eingebaut'
        })${catalog.pending === null ? '' : ` · Katalog ${catalog.pending} ist heruntergeladen und wird nach dem nächsten Neustart verwendet`}${
          catalog.refused === null ? '' : ` · Katalog ${catalog.refused} braucht eine neuere App`
        }. Neue Funktionen kommen von selbst, sobald der Server sie hat.`,
    },
    thisMac: {
      lead: `Was Mendly bei der letzten Prüfung dieses ${n.deviceGenitive} gefunden hat. Es geht mit jedem Problem mit, das Sie beschreiben, damit die KI weiß, welchem ${n.device} sie hilft.`,
      unavailable: `Die Prüfung dieses ${n.deviceGenitive} ist in dieser Version noch nicht verfügbar.`,
      checking: `Ihr ${n.device} wird geprüft${ELLIPSIS}`,
      checkAgain: 'Erneut prüfen',
      lastFailed: (error) => `Die letzte Prüfung wurde nicht abgeschlossen: ${error}`,
      keepWatch: `Diesen ${n.device} im Blick behalten`,
      keepWatchNote: `Mendly prüft alle paar Stunden Laufwerk, ${n.battery} und beschäftigte Apps und zeigt eine Karte, wenn etwas Sie braucht. Während Mendly aufpasst, wird nichts gesendet.`,
      openAtLogin: `Mendly beim Start dieses ${n.deviceGenitive} öffnen`,
      waitsIn: 'Es wartet unten bei der Uhr, bereit, wenn etwas schiefgeht.',
      notInstalled: `Das funktioniert, sobald Mendly über ${PRODUCT_SITE} installiert ist.`,
      onOrOff: (title) => `${title}: Ein oder Aus`,
    },
    language: {
      title: 'Sprache',
      note: 'Die KI antwortet in der Sprache, in der Sie schreiben.',
      automatic: (name) => `Automatisch (${name})`,
    },
  };
}
