import { OPERATOR, OPERATOR_SITE, PRIVACY_ADDRESS, type PrivacyPolicy } from './types';

export const GERMAN_POLICY: PrivacyPolicy = {
  version: '2026-11-04',
  translates: '2026-11-04',
  appliesNote: 'Dies ist eine Übersetzung; wo sie von der englischen Fassung abweicht, gilt die englische Fassung.',
  title: 'Datenschutzerklärung von Mendly',
  intro:
    'Mendly behebt Probleme auf Ihrem Computer mithilfe eines KI-Modells, das über unseren Server läuft. Hier steht, wer Mendly betreibt, was Ihren Computer verlässt, was wir wie lange speichern, wer sonst damit zu tun hat und wie Sie es löschen.',
  sections: [
    {
      title: 'Wer wir sind',
      bullets: [
        `Mendly und der zugehörige Dienst werden von ${OPERATOR} betrieben (${OPERATOR_SITE}).`,
        `Fragen zum Datenschutz sowie Anfragen, Ihre Daten einzusehen, zu berichtigen oder zu löschen, senden Sie bitte an ${PRIVACY_ADDRESS}.`,
      ],
    },
    {
      title: 'Was Ihren Computer verlässt',
      bullets: [
        'Was Sie in die App eingeben, und Bildschirmfotos nur, wenn Sie eines hinzufügen oder die App einen Schritt selbst erledigen lassen („Für mich erledigen“).',
        'Wenn Sie eine Unterhaltung fortsetzen, gehen ihre früheren Nachrichten (Ihre und die des Assistenten) mit der neuen mit, auf dieselbe Weise gefiltert.',
        'Kurze Ergebnisse der Prüfungen, die die App ausführt, nie die rohe Ausgabe von Befehlen.',
        'Eine Gerätezusammenfassung: das Modell Ihres Computers, die Version seines Betriebssystems, sein Arbeitsspeicher und die letzte Zustandsprüfung.',
        'Wenn Sie nach einer Viren- oder Sicherheitswarnung auf Ihrem Bildschirm fragen: die Namen der Websites, denen Ihre Browser Benachrichtigungen erlauben und die wie Absender solcher Warnungen aussehen. Alle anderen Websites werden nur gezählt; ihre Namen bleiben auf Ihrem Computer.',
        'Für die Anmeldung: Ihre E-Mail-Adresse, für einen einmaligen Code und für eine Willkommens-E-Mail, wenn Ihr Konto angelegt wird. Die Anmeldung mit Apple, Google oder Microsoft sendet nichts Zusätzliches aus der App: Sie melden sich in Ihrem Browser auf der Seite dieses Unternehmens an. Ein Passwort gibt es nicht.',
      ],
    },
    {
      title: 'Was ersetzt wird, bevor es Ihren Computer verlässt',
      bullets: [
        'In Texten werden Ihr Benutzername und Ihr Benutzerordner, der Name des Computers, seine Seriennummer, MAC-Adressen und die Namen von WLANs durch Aliasnamen wie „WIFI_1“ ersetzt, bevor etwas gesendet wird. Die WLAN-Namen sind die der Netzwerke, die beim Start der App gespeichert sind, und die, die ihre WLAN-Prüfungen finden; den Namen eines anderen Netzwerks, den Sie eingeben, sendet sie so, wie Sie ihn geschrieben haben.',
        'Ein Name, der nur aus Alltagswörtern besteht (ein Netzwerk namens „Home“, ein Computer namens „Office“), wird nur dort ersetzt, wo er genau so geschrieben ist, mit denselben Groß- und Kleinbuchstaben, und ein gespeichertes Netzwerk mit einem solchen Namen erst, wenn eine WLAN-Prüfung es gefunden hat. Ein WLAN-Name mit weniger als fünf Zeichen wird ebenfalls nur ersetzt, wo er genau so geschrieben ist.',
        'Bildschirmfotos, die Sie hinzufügen, werden unverändert gesendet; prüfen Sie sie also vorher.',
        'Während die App einen Schritt für Sie erledigt, sendet sie Bildschirmfotos nur des Einstellungsfensters: Alles andere auf dem Bildschirm wird geschwärzt, ebenso Ihr Name, Ihr Konto, die Namen des Computers, von Netzwerken und von Druckern sowie jede angezeigte E-Mail-Adresse.',
        'Die Zuordnung der Aliasnamen zu den Namen selbst bleibt auf Ihrem Computer, in der eigenen Datenbank der App.',
      ],
    },
    {
      title: 'Was Ihren Computer nie verlässt',
      bullets: [
        'Das Aktivitätsprotokoll, die Daten zum Rückgängigmachen, die Einstellungen und die Alias-Zuordnung.',
        'Die Kopie Ihrer Unterhaltungen, die der Verlauf anzeigt; sie bleibt 90 Tage auf Ihrem Computer.',
        'Die Namen der Websites, die Benachrichtigungen senden dürfen, außer denen, die wie gefälschte Warnungen aussehen.',
        'Solange Sie abgemeldet sind, wird überhaupt nichts gesendet.',
      ],
    },
    {
      title: 'Was wir speichern und wie lange',
      bullets: [
        'Ihr Konto: Ihre E-Mail-Adresse und die Geräte, die damit angemeldet sind.',
        'Wenn Sie sich mit Apple, Google oder Microsoft anmelden: welches Unternehmen, die Kontonummer, die es für Sie angibt, und die E-Mail-Adresse, die es weitergibt. Bei Apple zusätzlich, verschlüsselt, ein Token von Apple, damit die Verbindung beendet werden kann, wenn Sie Ihr Konto löschen. Nie Ihr Passwort dort, und weder Namen noch Kontakte.',
        'Problemberichte (Ihre Nachrichten, die Antworten der KI, welche Funktionen mit welchen kurzen Ergebnissen liefen, und die Gerätezusammenfassung); sie werden 90 Tage nach dem Ende des Problems gelöscht.',
        'Anmeldecodes, die einen Tag nach ihrem Ablauf gelöscht werden, und Anmeldetokens, die einen Monat nach ihrem Ablauf oder Widerruf gelöscht werden.',
        'Eine Anmeldung über Apple, Google oder Microsoft hinterlässt einen kurzen Eintrag (welches Unternehmen, die Internetadresse, die Uhrzeit), der einen Tag später gelöscht wird.',
        'Die Internetadresse, von der ein Anmeldecode angefordert wurde, wird mit dem Code gespeichert, um zu begrenzen, wie viele Codes eine Adresse anfordern kann, und mit ihm gelöscht. Das Zugriffsprotokoll des Webservers speichert Internetadressen etwa zwei Wochen lang; die eigenen Protokolle des Dienstes erfassen sie nicht.',
      ],
    },
    {
      title: 'Wer es sieht',
      bullets: [
        'Unser Anbieter des KI-Modells erhält die datenschutzgefilterten Texte und Ergebnisse, die für Ihr Problem nötig sind, sowie jedes Bildschirmfoto, das Sie hinzufügen (unverändert) oder das die App während eines Schritts aufnimmt, zu Bedingungen, die ein Training damit nicht erlauben.',
        'Ein zweiter Anbieter eines KI-Modells erhält dasselbe nur, wenn der Dienst des ersten ausgefallen oder überlastet ist, zu Bedingungen derselben Art. Während die App einen Schritt für Sie erledigt, können ihre Bildschirmfotos stattdessen an diesen zweiten Anbieter gehen, der gebeten wird, die Unterhaltung nicht zu speichern.',
        'Der Hosting-Anbieter unseres Servers, der die oben genannten Daten speichert.',
        'Der Anbieter, der unsere Anmelde-E-Mails versendet (und so Ihre E-Mail-Adresse und den Code verarbeitet) und die Verbindung zwischen der App und unserem Server trägt (und so Ihre Internetadresse und die übertragenen Daten verarbeitet).',
        'Apple, Google und Microsoft, nur wenn Sie sich mit ihnen anmelden; sie erfahren, dass Sie sich bei Mendly angemeldet haben.',
        'App-Stores und die Hersteller Ihrer Apps, nur wenn Sie fragen, ob Ihre Apps aktuell sind. Auf einem Mac fragt der Computer den App Store von Apple nach der neuesten Version jeder App, die Sie dort bezogen haben (und sendet dabei die Kennungen dieser Apps und Ihr Land), sowie die Website jeder App, die selbst nach Updates sucht, so wie diese App es auch tut. Auf einem PC lädt der Paketmanager von Windows die Programmliste von Microsoft herunter und fragt den Microsoft Store nach den Apps, die Sie dort bezogen haben; sonst wird nichts über Ihre Programme gesendet. Diese Anfragen gehen direkt von Ihrem Computer aus, nicht über unseren Dienst, und diese Websites sehen die Internetadresse Ihres Computers.',
        'Wenn Sie „E-Mail-Adresse verbergen“ von Apple nutzen, leitet Apple unsere E-Mails an Sie weiter.',
        'Wir verkaufen keine personenbezogenen Daten, und es gibt keine Werbung.',
      ],
    },
    {
      title: 'Ihr Konto löschen',
      bullets: [
        'Einstellungen › Konto › Mein Konto löschen entfernt Ihr Konto, Ihre Geräte und Ihre Problemberichte auf unserem Server sowie das Aktivitätsprotokoll, die Unterhaltungen und die Alias-Zuordnung auf diesem Computer.',
        'Wenn Sie sich mit Apple angemeldet haben, bitten wir Apple außerdem, die Verbindung von Mendly zu Ihrem Apple Account zu beenden.',
      ],
    },
  ],
};
