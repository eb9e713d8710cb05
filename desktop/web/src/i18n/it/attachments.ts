import { numbersFor } from '../numbers';
import type { Words } from '../words';

const { count } = numbersFor('it-IT');

export function attachments(): Words['attachments'] {
  return {
    label: 'Allegati',
    picture: 'Immagine del tuo schermo',
    text: (lines) => `Testo che hai aggiunto (${count(lines)} ${lines === 1 ? 'riga' : 'righe'})`,
    textSent: 'Testo che hai aggiunto',
    removeOne: (description) => `Rimuovi «${description}»`,
    // One text ("il testo") or one picture ("l'immagine").
    oneNote: 'Verrà inviato con il tuo messaggio.',
    onePicture: 'Verrà inviata con il tuo messaggio. Controlla che non mostri nulla di privato.',
    manyNote: 'Gli allegati verranno inviati con il tuo messaggio.',
    manyOnePicture: "Gli allegati verranno inviati con il tuo messaggio. Controlla che l'immagine non mostri nulla di privato.",
    manyPictures: 'Gli allegati verranno inviati con il tuo messaggio. Controlla che le immagini non mostrino nulla di privato.',
    unreadable: "Non è stato possibile leggere l'immagine.",
    onlyPngJpeg: 'Si possono allegare solo immagini PNG e JPEG.',
    tooLarge: "L'immagine è troppo grande per essere inviata.",
    onlyPictures: 'Si possono aggiungere solo immagini. Per aggiungere del testo, copialo e incollalo qui.',
    tooMany: 'Massimo 4 allegati per messaggio.',
  };
}
