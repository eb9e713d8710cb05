import { numbersFor } from '../numbers';
import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

const { count } = numbersFor('it-IT');

export function settings(n: Nouns): Words['settings'] {
  return {
    title: 'Impostazioni',
    sectionsLabel: 'Sezioni delle impostazioni',
    sections: {
      permissions: 'Autorizzazioni',
      account: 'Account',
      privacy: 'Privacy',
      history: 'Cronologia',
      'this-mac': `Questo ${n.device}`,
      helper: 'Assistente',
      updates: 'Aggiornamenti',
    },
    permissionsLead:
      "Cosa fa Mendly quando vuole cambiare qualcosa. I controlli leggono solo informazioni e non chiedono mai. Le correzioni rischiose (perdita di dati, un riavvio, password perse) chiedono sempre, anche su Auto, e Mai blocca anche quelle.",
    modes: { auto: 'Auto', ask: 'Chiedi', never: 'Mai' },
    modesLegend: (group) => `${group}: Auto, Chiedi o Mai`,
    groups: {
      printer: {
        label: 'Stampante e scanner',
        example: 'riprendere una stampante, annullare le stampe bloccate, riavviare la stampa',
      },
      network: { label: 'Wi-Fi e rete', example: "rinnovare l'indirizzo, cambiare i DNS" },
      power: {
        label: 'Batteria e alimentazione',
        example: 'cambiare la modalità di alimentazione, impostare il limite di carica della batteria',
      },
      cleanup: { label: 'Pulizia', example: 'spostare i file inutili in una cartella di attesa' },
      apps: {
        label: 'App e app di avvio',
        example: "chiudere un'app, disattivare un'app che si apre all'accesso",
      },
      devices: {
        label: 'Audio, Bluetooth e fotocamera',
        example: "riattivare l'audio, cambiare il volume, riavviare l'audio, il Bluetooth o la fotocamera",
      },
      system: {
        label: 'Riparazione del disco',
        example: "riparare un'unità collegata (chiede sempre prima, a meno che tu non scelga Mai)",
      },
      settings: {
        label: `Altre impostazioni ${n.ofDevice}`,
        example: "la modalità scura, la barra delle applicazioni, quando si spegne lo schermo",
      },
    },
    account: {
      notConnected: 'Non connesso',
      signedInAs: 'Accesso eseguito come',
      signOut: 'Esci',
      deleteAccount: 'Elimina il mio account…',
      deleteWarning: (apple) =>
        `Vengono eliminati il tuo account, i tuoi dispositivi e i tuoi registri dei problemi sul server, oltre alla cronologia e alla tabella degli alias su questo ${n.device}${
          apple === 'linked' ? ", e viene chiuso il collegamento di Mendly al tuo Account Apple" : ''
        }. Non si può annullare.${
          apple === 'unknown'
            ? " Se hai eseguito l'accesso con Apple, viene chiuso anche il collegamento di Mendly al tuo Account Apple."
            : ''
        }`,
      keep: 'Tieni il mio account',
      deleteAll: 'Sì, elimina tutto',
    },
    ways: {
      title: 'Modi per accedere',
      notLoaded: 'Non è stato possibile caricare i modi per accedere in questo momento.',
      emailCode: 'Codice via email',
      hideMyEmailApple: 'Nascondi la mia email (Apple)',
      hideMyEmail: 'Nascondi la mia email',
      codesReach: 'I codici arrivano a questo indirizzo.',
      codesCantReach: 'I codici non arrivano ancora a questo indirizzo',
      noEmail: 'Nessun indirizzo email',
      keepIt: 'Tienilo',
      add: (provider) => `Aggiungi ${provider}`,
    },
    privacy: {
      lead: `Cosa esce dal tuo ${n.device}, e cosa non ne esce mai.`,
      items: [
        {
          bold: 'Inviato al server di Mendly:',
          rest: ` quello che scrivi, brevi risultati dei controlli che esegue (mai l'output grezzo dei comandi) e un riepilogo del dispositivo: il modello ${n.ofDevice}, la versione di ${n.system}, la memoria e l'ultimo controllo dello stato.`,
        },
        {
          bold: 'Prima sostituito da alias:',
          rest: ` il tuo nome utente e la tua cartella personale, il nome del computer, il numero di serie, gli indirizzi MAC e i nomi delle reti Wi-Fi salvate su questo ${n.device} o trovate dai suoi controlli. La corrispondenza tra alias e nomi veri resta su questo ${n.device}, nel database dell'app.`,
        },
        { bold: 'Gli screenshot', rest: " vengono inviati solo quando ne aggiungi uno, e l'app te lo dice." },
        {
          bold: 'Non viene inviato nulla',
          rest: ` finché non hai eseguito l'accesso. La cronologia dei controlli e delle modifiche, i dati per annullare e le impostazioni non lasciano mai questo ${n.device}.`,
        },
      ],
      policyTitle: (title, version) => `${title} (versione ${version})`,
    },
    history: {
      conversations: 'Conversazioni',
      conversationsLead: 'Aprine una per rileggerla o per riprendere da dove avevi lasciato.',
      conversation: 'Conversazione',
      checksAndChanges: 'Controlli e modifiche',
      lead: 'Ogni controllo e ogni modifica, dal più recente. Le modifiche si possono annullare qui per 30 giorni.',
      empty: 'Ancora niente. Qui compariranno i controlli e le correzioni.',
      check: ' · controllo',
      undoFailed: 'Non è stato possibile annullare questa modifica.',
      outcomes: {
        ok: 'Fatto',
        undone: 'Annullato',
        denied: 'Hai detto di no',
        error: 'Non ha funzionato',
        timeout: 'Troppo tempo',
      },
      statuses: { fixed: 'Risolto', not_fixed: 'Non risolto', refused: 'Concluso', ended: 'Concluso' },
      undid: (title) => `Annullato: ${title.toLocaleLowerCase('it-IT')}`,
      unfinished: 'Non concluso',
    },
    updates: {
      lead: 'Mendly cerca una nuova versione a ogni avvio. Gli aggiornamenti arrivano solo da Mendly, e ognuno viene verificato prima di essere installato.',
      newest: 'Questa è la versione più recente.',
      available: (version) => `La versione ${version} è disponibile`,
      details: 'Dettagli',
      check: 'Cerca aggiornamenti',
      install: 'Installa e riavvia',
      installing: 'Installazione in corso…',
      screens: (active, pending) =>
        `Schermate: ${active === null ? 'integrate in questa versione' : `pacchetto ${active}`}${
          pending === null ? '' : ` · il pacchetto ${pending} è stato scaricato e verrà usato dopo il prossimo riavvio`
        }. Le nuove schermate arrivano da sole; l'app controlla qualche volta al giorno.`,
      functions: (catalog) =>
        `Funzioni: catalogo ${catalog.version} (${count(catalog.count)} ${catalog.count === 1 ? 'funzione' : 'funzioni'}, ${
          catalog.downloaded ? 'scaricato dal server' : 'integrato in questa versione'
        })${catalog.pending === null ? '' : ` · il catalogo ${catalog.pending} è stato scaricato e verrà usato dopo il prossimo riavvio`}${
          catalog.refused === null ? '' : ` · il catalogo ${catalog.refused} richiede un'app più recente`
        }. Le nuove funzioni arrivano da sole quando il server le ha.`,
    },
    thisMac: {
      lead: `Cosa ha trovato Mendly l'ultima volta che ha controllato questo ${n.device}. Viene inviato con ogni problema che descrivi, così l'IA sa su quale ${n.device} sta lavorando.`,
      unavailable: `Il controllo ${n.ofDevice} non è ancora disponibile in questa versione.`,
      checking: `Controllo ${n.ofDevice} in corso…`,
      checkAgain: 'Controlla di nuovo',
      lastFailed: (error) => `L'ultimo controllo non si è concluso: ${error}`,
      keepWatch: `Tieni d'occhio questo ${n.device}`,
      keepWatchNote:
        "Ogni qualche ora Mendly controlla il disco, la batteria e le app occupate, e mostra una scheda quando qualcosa ha bisogno di te. Mentre controlla, non viene inviato nulla.",
      openAtLogin: `Apri Mendly all'avvio ${n.ofDevice}`,
      waitsIn: "Aspetta accanto all'orologio in fondo allo schermo, pronto per quando qualcosa non va.",
      notInstalled: `Funziona una volta installato Mendly da ${PRODUCT_SITE}.`,
      onOrOff: (title) => `${title}: Attivo o Disattivo`,
    },
    language: {
      title: 'Lingua',
      note: "L'IA risponde nella lingua in cui scrivi.",
      automatic: (name) => `Automatica (${name})`,
    },
  };
}
