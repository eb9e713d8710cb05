import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

export function helper(n: Nouns): Words['helper'] {
  return {
    label: 'Assistente amministratore',
    failed: 'Non ha funzionato. Riprova o scegli «Non ora».',
    allowTitle: 'Consenti a Mendly di correggere le impostazioni',
    allowBody: `Interventi come il riavvio di una stampante richiedono il tuo permesso una volta sola. Sei sempre tu a decidere cosa cambia Mendly. ${n.system} ti chiederà di confermare.`,
    allow: 'Consenti',
    settingUp: 'Configurazione…',
    approvalTitle: 'Quasi fatto',
    approvalBefore: "In Impostazioni di Sistema, attiva l'interruttore",
    approvalAfter: `accanto a Mendly. ${n.theDevice.charAt(0).toUpperCase()}${n.theDevice.slice(1)} potrebbe chiederti la password.`,
    openSettings: 'Apri Impostazioni di Sistema',
    missingTitle: 'Manca una parte di Mendly',
    missingBody: `Scarica di nuovo Mendly da ${PRODUCT_SITE}.`,
    install: 'Installa assistente',
    uninstall: 'Rimuovi assistente',
    ready: 'Installato e pronto.',
    starting: 'Installato, ma non risponde ancora. Di solito si avvia in pochi secondi.',
    approval: "Quasi finito: consenti l'assistente di Mendly in Impostazioni di Sistema › Generali › Elementi login ed estensioni.",
    notInstalled: 'Non installato. Le domande e la maggior parte dei controlli funzionano anche senza; gli interventi che richiedono i diritti di amministratore lo chiederanno.',
    notFound: "L'assistente manca in questa copia dell'app. Reinstalla Mendly.",
    unsupported: `L'assistente non è disponibile su questa versione di ${n.system}.`,
  };
}
