import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';
import { ELLIPSIS } from './ellipsis';

export function helper(n: Nouns): Words['helper'] {
  return {
    label: 'Admin-Helfer',
    failed: 'Das hat nicht geklappt. Versuchen Sie es noch einmal, oder wählen Sie „Nicht jetzt“.',
    allowTitle: 'Mendly Einstellungen reparieren lassen',
    allowBody: `Reparaturen wie der Neustart eines Druckers brauchen einmal Ihre Erlaubnis. Was Mendly ändert, entscheiden weiterhin Sie. ${n.system} bittet Sie, das zu bestätigen.`,
    allow: 'Erlauben',
    settingUp: `Wird eingerichtet${ELLIPSIS}`,
    approvalTitle: 'Fast geschafft',
    approvalBefore: 'Schalten Sie in den Systemeinstellungen den Schalter',
    approvalAfter: `neben Mendly ein. Ihr ${n.device} fragt Sie eventuell nach Ihrem Passwort.`,
    openSettings: 'Systemeinstellungen öffnen',
    missingTitle: 'Ein Teil von Mendly fehlt',
    missingBody: `Bitte laden Sie Mendly erneut von ${PRODUCT_SITE} herunter.`,
    install: 'Helfer installieren',
    uninstall: 'Helfer entfernen',
    ready: 'Installiert und bereit.',
    starting: 'Installiert, antwortet aber noch nicht. Er startet meist innerhalb weniger Sekunden.',
    approval: 'Fast fertig: Erlauben Sie den Helfer von Mendly unter Systemeinstellungen › Allgemein › Anmeldeobjekte und Erweiterungen.',
    notInstalled: 'Nicht installiert. Fragen und die meisten Prüfungen funktionieren ohne ihn; Reparaturen, die Admin-Rechte brauchen, fragen danach.',
    notFound: 'Der Helfer fehlt in dieser Kopie der App. Bitte installieren Sie Mendly neu.',
    unsupported: `Der Helfer ist auf dieser Version von ${n.system} nicht verfügbar.`,
  };
}
