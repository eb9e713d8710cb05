import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';
import { ELLIPSIS } from './ellipsis';

export function helper(n: Nouns): Words['helper'] {
  return {
    label: 'Admin-Helfer',
    failed: 'Das hat nicht geklappt. Versuch es noch einmal oder wähle „Nicht jetzt“.',
    allowTitle: 'Mendly Einstellungen reparieren lassen',
    allowBody: `Reparaturen wie der Neustart eines Druckers brauchen einmal deine Erlaubnis. Was Mendly ändert, entscheidest weiterhin du. ${n.system} bittet dich, das zu bestätigen.`,
    allow: 'Erlauben',
    settingUp: `Wird eingerichtet${ELLIPSIS}`,
    approvalTitle: 'Fast geschafft',
    approvalBefore: 'Schalte in den Systemeinstellungen den Schalter',
    approvalAfter: `neben Mendly ein. Dein ${n.device} fragt dich eventuell nach deinem Passwort.`,
    openSettings: 'Systemeinstellungen öffnen',
    missingTitle: 'Ein Teil von Mendly fehlt',
    missingBody: `Bitte lade Mendly erneut von ${PRODUCT_SITE} herunter.`,
    install: 'Helfer installieren',
    uninstall: 'Helfer entfernen',
    ready: 'Installiert und bereit.',
    starting: 'Installiert, antwortet aber noch nicht. Er startet meist innerhalb weniger Sekunden.',
    approval: 'Fast fertig: Erlaube den Helfer von Mendly unter Systemeinstellungen › Allgemein › Anmeldeobjekte und Erweiterungen.',
    notInstalled: 'Nicht installiert. Fragen und die meisten Prüfungen funktionieren ohne ihn; Reparaturen, die Admin-Rechte brauchen, fragen danach.',
    notFound: 'Der Helfer fehlt in dieser Kopie der App. Bitte installiere Mendly neu.',
    unsupported: `Der Helfer ist auf dieser Version von ${n.system} nicht verfügbar.`,
  };
}
