import { numbersFor } from '../numbers';
import type { Words } from '../words';

const { count } = numbersFor('es-ES');

export function attachments(): Words['attachments'] {
  return {
    label: 'Adjuntos',
    picture: 'Imagen de tu pantalla',
    text: (lines) => `Texto que has añadido (${count(lines)} ${lines === 1 ? 'línea' : 'líneas'})`,
    textSent: 'Texto que has añadido',
    removeOne: (description) => `Quitar «${description}»`,
    oneNote: 'Se enviará con tu mensaje.',
    onePicture: 'Se enviará con tu mensaje. Comprueba que no muestre nada privado.',
    manyNote: 'Se enviarán con tu mensaje.',
    manyOnePicture: 'Se enviarán con tu mensaje. Comprueba que la imagen no muestre nada privado.',
    manyPictures: 'Se enviarán con tu mensaje. Comprueba que las imágenes no muestren nada privado.',
    unreadable: 'No se ha podido leer la imagen.',
    onlyPngJpeg: 'Solo se pueden adjuntar imágenes PNG y JPEG.',
    tooLarge: 'Esa imagen es demasiado grande para enviarla.',
    onlyPictures: 'Solo se pueden añadir imágenes. Para añadir texto, cópialo y pégalo aquí.',
    tooMany: 'Hasta 4 adjuntos por mensaje.',
  };
}
