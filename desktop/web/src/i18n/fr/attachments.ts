import { numbersFor } from '../numbers';
import { isSingular } from '../plural';
import type { Words } from '../words';

const { count } = numbersFor('fr-FR');

export function attachments(): Words['attachments'] {
  return {
    label: 'Pièces jointes',
    picture: 'Image de votre écran',
    text: (lines) => `Texte ajouté (${count(lines)} ${isSingular('fr', lines) ? 'ligne' : 'lignes'})`,
    textSent: 'Texte ajouté',
    removeOne: (description) => `Supprimer «\u00a0${description}\u00a0»`,
    // One text ("le texte") or one picture ("l'image").
    oneNote: 'Il sera envoyé avec votre message.',
    onePicture: "Elle sera envoyée avec votre message. Vérifiez qu'elle ne montre rien de privé.",
    manyNote: 'Ces pièces jointes seront envoyées avec votre message.',
    manyOnePicture: "Ces pièces jointes seront envoyées avec votre message. Vérifiez que l'image ne montre rien de privé.",
    manyPictures: 'Ces pièces jointes seront envoyées avec votre message. Vérifiez que les images ne montrent rien de privé.',
    unreadable: "L'image n'a pas pu être lue.",
    onlyPngJpeg: 'Seules les images PNG et JPEG peuvent être jointes.',
    tooLarge: 'Cette image est trop volumineuse pour être envoyée.',
    onlyPictures: 'Seules des images peuvent être ajoutées. Pour ajouter du texte, copiez-le et collez-le ici.',
    tooMany: '4 pièces jointes au maximum par message.',
  };
}
