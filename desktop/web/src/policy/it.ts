import { OPERATOR, OPERATOR_SITE, PRIVACY_ADDRESS, type PrivacyPolicy } from './types';

export const ITALIAN_POLICY: PrivacyPolicy = {
  version: '2026-11-04',
  translates: '2026-11-04',
  appliesNote: 'Questa è una traduzione: dove differisce dalla versione inglese, vale la versione inglese.',
  title: 'Informativa sulla privacy di Mendly',
  intro:
    'Mendly risolve i problemi del tuo computer con l’aiuto di un modello di IA che funziona attraverso il nostro server. Questa pagina spiega chi gestisce Mendly, cosa esce dal tuo computer, cosa conserviamo e per quanto tempo, chi altro lo tratta e come eliminarlo.',
  sections: [
    {
      title: 'Chi siamo',
      bullets: [
        `Mendly e il suo servizio sono gestiti da ${OPERATOR} (${OPERATOR_SITE}).`,
        `Invia le domande sulla privacy e le richieste di vedere, correggere o eliminare i tuoi dati a ${PRIVACY_ADDRESS}.`,
      ],
    },
    {
      title: 'Cosa esce dal tuo computer',
      bullets: [
        'Quello che scrivi nell’app, e gli screenshot solo quando ne aggiungi uno o scegli di lasciare che l’app faccia un passaggio da sola («Fallo per me»).',
        'Quando riprendi una conversazione, i suoi messaggi precedenti (i tuoi e quelli dell’assistente) vengono inviati con il nuovo, filtrati allo stesso modo.',
        'Brevi risultati dei controlli che l’app esegue, mai l’output grezzo dei comandi.',
        'Un riepilogo del dispositivo: il modello del tuo computer, la versione del suo sistema operativo, la memoria e l’ultimo controllo dello stato.',
        'Quando chiedi di un avviso di virus o di sicurezza sullo schermo: i nomi dei siti web a cui i tuoi browser permettono di inviare notifiche e che sembrano mittenti di avvisi del genere. Tutti gli altri siti vengono solo contati; il loro nome resta sul tuo computer.',
        'Per l’accesso: il tuo indirizzo email, per un codice monouso e per un’email di benvenuto quando viene creato il tuo account. L’accesso con Apple, Google o Microsoft non invia nulla in più dall’app: accedi sulla pagina di quell’azienda nel tuo browser. Non c’è nessuna password.',
      ],
    },
    {
      title: 'Cosa viene sostituito prima di uscire',
      bullets: [
        'Nei testi, il tuo nome utente e la tua cartella personale, il nome del computer, il numero di serie, gli indirizzi MAC e i nomi delle reti Wi-Fi vengono sostituiti da alias come «WIFI_1» prima che venga inviato qualcosa. I nomi Wi-Fi sono quelli delle reti salvate all’avvio dell’app e quelli che trovano i suoi controlli Wi-Fi; il nome di un’altra rete che scrivi viene inviato così come l’hai scritto.',
        'Un nome fatto solo di parole comuni (una rete chiamata «Home», un computer chiamato «Office») viene sostituito solo dove è scritto esattamente così, con le stesse maiuscole, e una rete salvata con un nome del genere solo dopo che un controllo Wi-Fi l’ha trovata. Anche un nome Wi-Fi di meno di cinque caratteri viene sostituito solo dove è scritto esattamente così.',
        'Gli screenshot che aggiungi vengono inviati così come sono, quindi controllali prima di inviarli.',
        'Mentre l’app fa un passaggio per te, invia screenshot della sola finestra delle impostazioni: tutto il resto dello schermo viene oscurato, come anche il tuo nome, il tuo account, i nomi del computer, delle reti e delle stampanti e qualsiasi indirizzo email mostrato.',
        'La corrispondenza tra gli alias e i nomi veri resta sul tuo computer, nel database dell’app.',
      ],
    },
    {
      title: 'Cosa non esce mai dal tuo computer',
      bullets: [
        'Il registro delle attività, i dati per annullare, le impostazioni e la tabella degli alias.',
        'La copia delle tue conversazioni che mostra la Cronologia, conservata sul tuo computer per 90 giorni.',
        'I nomi dei siti web autorizzati a inviare notifiche, tranne quelli che sembrano falsi avvisi.',
        'Non viene inviato assolutamente nulla finché non hai eseguito l’accesso.',
      ],
    },
    {
      title: 'Cosa conserviamo, e per quanto tempo',
      bullets: [
        'Il tuo account: il tuo indirizzo email e i dispositivi collegati.',
        'Se accedi con Apple, Google o Microsoft: quale azienda, il numero di account che ti assegna e l’indirizzo email che condivide. Per Apple anche, cifrato, un token fornito da Apple, così da poter chiudere il collegamento quando elimini il tuo account. Mai la tua password di quel servizio, e nessun nome o contatto.',
        'I registri dei problemi (i tuoi messaggi, le risposte dell’IA, quali funzioni sono state eseguite con i loro brevi risultati e il riepilogo del dispositivo), eliminati 90 giorni dopo la fine del problema.',
        'I codici di accesso, eliminati un giorno dopo la scadenza, e i token di accesso, eliminati un mese dopo la scadenza o la revoca.',
        'Un accesso tramite Apple, Google o Microsoft lascia una breve traccia (quale azienda, l’indirizzo internet, l’ora), eliminata un giorno dopo.',
        'L’indirizzo internet da cui è stato richiesto un codice di accesso viene conservato con il codice, per limitare quanti codici può richiedere un indirizzo, ed eliminato insieme a esso. Il registro degli accessi del server web conserva gli indirizzi internet per circa due settimane; i registri del servizio stesso non li registrano.',
      ],
    },
    {
      title: 'Chi vede i dati',
      bullets: [
        'Il nostro fornitore del modello di IA riceve i testi e i risultati filtrati necessari per il tuo problema, e ogni screenshot che aggiungi (così com’è) o che l’app acquisisce mentre fa un passaggio, a condizioni che non consentono di usarli per l’addestramento.',
        'Un secondo fornitore di modelli di IA riceve gli stessi dati solo quando il servizio del primo non funziona o è troppo occupato, a condizioni dello stesso tipo. Mentre l’app fa un passaggio per te, i suoi screenshot possono andare invece a questo secondo fornitore, a cui viene chiesto di non conservare la conversazione.',
        'Il fornitore di hosting del nostro server, che conserva i dati elencati sopra.',
        'Il fornitore che invia le nostre email di accesso (e quindi tratta il tuo indirizzo email e il codice) e che trasporta la connessione tra l’app e il nostro server (e quindi tratta il tuo indirizzo internet e i dati in transito).',
        'Apple, Google e Microsoft, solo se accedi con loro; vengono a sapere che hai eseguito l’accesso a Mendly.',
        'Gli store di app e i produttori delle tue app, solo quando chiedi se le tue app sono aggiornate. Su un Mac, il computer chiede all’App Store di Apple la versione più recente di ogni app scaricata da lì (inviando gli identificativi di quelle app e il tuo paese) e al sito web di ogni app che cerca da sola i propri aggiornamenti, come fa quell’app stessa. Su un PC, il gestore di pacchetti di Windows scarica l’elenco dei programmi di Microsoft e chiede a Microsoft Store delle app scaricate da lì; nient’altro sui tuoi programmi viene inviato. Queste richieste partono direttamente dal tuo computer, non passano dal nostro servizio, e quei siti vedono l’indirizzo internet del tuo computer.',
        'Se usi Nascondi la mia email di Apple, Apple ti inoltra le nostre email.',
        'Non vendiamo dati personali e non ci sono pubblicità.',
      ],
    },
    {
      title: 'Elimina il tuo account',
      bullets: [
        'Impostazioni › Account › Elimina il mio account elimina il tuo account, i tuoi dispositivi e i tuoi registri dei problemi sul nostro server, oltre al registro delle attività, alle conversazioni e alla tabella degli alias su questo computer.',
        'Se hai eseguito l’accesso con Apple, chiediamo anche ad Apple di chiudere il collegamento di Mendly al tuo Account Apple.',
      ],
    },
  ],
};
