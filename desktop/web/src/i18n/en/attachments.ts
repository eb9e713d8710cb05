import { numbersFor } from '../numbers';

const { count } = numbersFor('en-US');

export function attachments() {
  return {
    label: 'Attachments',
    picture: 'Picture of your screen',
    text: (lines: number): string => `Text you added (${count(lines)} ${lines === 1 ? 'line' : 'lines'})`,
    textSent: 'Text you added',
    removeOne: (description: string): string => `Remove ${description}`,
    oneNote: 'It goes with your message.',
    onePicture: 'It goes with your message. Check that it shows nothing private.',
    manyNote: 'They go with your message.',
    manyOnePicture: 'They go with your message. Check that the picture shows nothing private.',
    manyPictures: 'They go with your message. Check that the pictures show nothing private.',
    unreadable: 'The image could not be read.',
    onlyPngJpeg: 'Only PNG and JPEG images can be attached.',
    tooLarge: 'That image is too large to send.',
    onlyPictures: 'Only pictures can be added. To add text, copy it and paste it here.',
    tooMany: 'Up to 4 attachments per message.',
  };
}
