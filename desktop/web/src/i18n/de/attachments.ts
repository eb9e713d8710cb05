import { numbersFor } from '../numbers';
import type { Words } from '../words';

const { count } = numbersFor('de-DE');

export function attachments(): Words['attachments'] {
  return {
    label: 'Anhänge',
    picture: 'Bild Ihres Bildschirms',
    text: (lines) => `Hinzugefügter Text (${count(lines)} ${lines === 1 ? 'Zeile' : 'Zeilen'})`,
    textSent: 'Hinzugefügter Text',
    removeOne: (description) => `${description} entfernen`,
    // One text ("der Text") or one picture ("das Bild").
    oneNote: 'Er wird mit Ihrer Nachricht gesendet.',
    onePicture: 'Es wird mit Ihrer Nachricht gesendet. Achten Sie darauf, dass es nichts Privates zeigt.',
    manyNote: 'Sie werden mit Ihrer Nachricht gesendet.',
    manyOnePicture: 'Sie werden mit Ihrer Nachricht gesendet. Achten Sie darauf, dass das Bild nichts Privates zeigt.',
    manyPictures: 'Sie werden mit Ihrer Nachricht gesendet. Achten Sie darauf, dass die Bilder nichts Privates zeigen.',
    unreadable: 'Das Bild konnte nicht gelesen werden.',
    onlyPngJpeg: 'Nur PNG- und JPEG-Bilder können angehängt werden.',
    tooLarge: 'Dieses Bild ist zu groß zum Senden.',
    onlyPictures: 'Nur Bilder können hinzugefügt werden. Um Text hinzuzufügen, kopieren Sie ihn und fügen Sie ihn hier ein.',
    tooMany: 'Bis zu 4 Anhänge pro Nachricht.',
  };
}
