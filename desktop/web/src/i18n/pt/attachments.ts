import { numbersFor } from '../numbers';
import type { Words } from '../words';

const { count } = numbersFor('pt-BR');

export function attachments(): Words['attachments'] {
  return {
    label: 'Anexos',
    picture: 'Imagem da sua tela',
    text: (lines) => `Texto que você adicionou (${count(lines)} ${lines === 1 ? 'linha' : 'linhas'})`,
    textSent: 'Texto que você adicionou',
    removeOne: (description) => `Remover “${description}”`,
    // One text ("o texto") or one picture ("a imagem").
    oneNote: 'Ele vai junto com sua mensagem.',
    onePicture: 'Ela vai junto com sua mensagem. Verifique se ela não mostra nada privado.',
    manyNote: 'Os anexos vão junto com sua mensagem.',
    manyOnePicture: 'Os anexos vão junto com sua mensagem. Verifique se a imagem não mostra nada privado.',
    manyPictures: 'Os anexos vão junto com sua mensagem. Verifique se as imagens não mostram nada privado.',
    unreadable: 'Não foi possível ler a imagem.',
    onlyPngJpeg: 'Só é possível anexar imagens PNG e JPEG.',
    tooLarge: 'Essa imagem é grande demais para ser enviada.',
    onlyPictures: 'Só é possível adicionar imagens. Para adicionar texto, copie e cole aqui.',
    tooMany: 'Até 4 anexos por mensagem.',
  };
}
