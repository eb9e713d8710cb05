// What a paste or a drop brings: pictures, a long error text, or nothing the screens take.
import { t } from '../../i18n';
import {
  AttachmentError,
  errorTextAttachment,
  looksLikeErrorText,
  MAX_ATTACHMENTS,
  type Attachment,
} from './attachments';
import { imageAttachment } from './image';

// The part of a clipboard's or a drag's data that the rules read.
export interface TransferData {
  readonly files: ArrayLike<File>;
  readonly types: readonly string[];
  getData(format: string): string;
}

function isPicture(file: File): boolean {
  return file.type.startsWith('image/');
}

export function transferWantsAttachment(data: TransferData | null): boolean {
  if (data === null) {
    return false;
  }
  return Array.from(data.files).some(isPicture) || looksLikeErrorText(data.getData('text/plain'));
}

// What a paste or drop adds. Everything is read from the data before the first wait: once the
// event is over the browser empties it.
export async function attachmentsFromTransfer(data: TransferData | null): Promise<Attachment[]> {
  if (data === null) {
    return [];
  }
  const files = Array.from(data.files);
  const text = data.getData('text/plain');
  const pictures = files.filter(isPicture);
  if (pictures.length > 0) {
    // One after the other; the first that fails ends the step and none is added.
    const made: Attachment[] = [];
    for (const picture of pictures.slice(0, MAX_ATTACHMENTS)) {
      made.push(await imageAttachment(picture));
    }
    return made;
  }
  if (looksLikeErrorText(text)) {
    return [errorTextAttachment(text)];
  }
  if (files.length > 0) {
    // A dropped file never vanishes without a word.
    throw new AttachmentError(t().attachments.onlyPictures);
  }
  return [];
}

const TYPING_INPUTS: ReadonlySet<string> = new Set(['text', 'email', 'search', 'tel', 'url', 'password', 'number']);

// A drag that brings text (or a link) to a field that takes typing. One that carries files never
// counts: the field would receive the file's full path, and with it the user's name. Whoever
// leaves such a drag to the field must leave its dragover alone too, or the field inserts nothing.
export function dropsTextIntoField(event: { target: EventTarget | null; dataTransfer: { types: readonly string[] } | null }): boolean {
  const { target } = event;
  if (!(target instanceof Element)) {
    return false;
  }
  const types = event.dataTransfer?.types;
  if (types === undefined || types.length === 0 || types.includes('Files')) {
    return false;
  }
  if (target instanceof HTMLElement && target.isContentEditable) {
    return true;
  }
  if (target instanceof HTMLTextAreaElement) {
    return !target.disabled && !target.readOnly;
  }
  if (target instanceof HTMLInputElement) {
    return !target.disabled && !target.readOnly && TYPING_INPUTS.has(target.type);
  }
  return false;
}
