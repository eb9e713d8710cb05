// The attachments a user adds to a message: pictures of the screen and long error texts. The
// program checks the same limits again before anything leaves the PC.
import { count, oneDecimal, t } from '../../i18n';

// The record sent with a message, as the program reads it.
export type Attachment =
  | { kind: 'screenshot'; mime: 'image/png' | 'image/jpeg'; data_base64: string }
  | { kind: 'error_text'; text: string };

export interface PendingAttachment {
  // "att_" and a number from one counter for the whole page.
  id: string;
  attachment: Attachment;
}

export const MAX_ATTACHMENTS = 4;
export const MAX_IMAGE_BASE64 = 8_000_000;
// In the page's string units.
export const MAX_ERROR_TEXT = 8_000;
// Pictures are scaled down to this on their longest side before they are sent.
export const MAX_IMAGE_SIDE = 1_600;
// The bar shows six lines; pasted text beyond them, or longer than this, waits as an attachment.
export const MAX_PASTED_LINES = 6;
export const MAX_PASTED_CHARS = 300;

// A failure whose message is the sentence to show.
export class AttachmentError extends Error {
  override name = 'AttachmentError';
}

// The page's one counter of waiting attachments: ids stay unique across every screen that holds
// a list, so a list handed from one to another never repeats a key.
let lastId = 0;
export function nextAttachmentId(): string {
  lastId += 1;
  return `att_${lastId}`;
}

function lines(text: string): number {
  return text.split(/\r\n|\r|\n/).length;
}

export function looksLikeErrorText(text: string): boolean {
  const trimmed = text.trim();
  return lines(trimmed) > MAX_PASTED_LINES || trimmed.length > MAX_PASTED_CHARS;
}

export function errorTextAttachment(text: string): Attachment {
  return { kind: 'error_text', text: text.trim().slice(0, MAX_ERROR_TEXT) };
}

export function formatBytes(bytes: number): string {
  const { sizes } = t();
  if (bytes < 1024) {
    return sizes.bytes(count(bytes));
  }
  if (bytes < 1024 * 1024) {
    return sizes.kb(count(bytes / 1024));
  }
  return sizes.mb(oneDecimal(bytes / (1024 * 1024)));
}

export function attachmentBytes(attachment: Attachment): number {
  return attachment.kind === 'screenshot'
    ? Math.round((attachment.data_base64.length * 3) / 4)
    : new TextEncoder().encode(attachment.text).length;
}

export function describeAttachment(attachment: Attachment): string {
  const w = t().attachments;
  return attachment.kind === 'screenshot' ? w.picture : w.text(lines(attachment.text));
}

// An attachment already sent: the program keeps only its kind and size.
export function describeSent(kind: Attachment['kind']): string {
  const w = t().attachments;
  return kind === 'screenshot' ? w.picture : w.textSent;
}

export function attachmentDetail(attachment: Attachment): string {
  return `${describeAttachment(attachment)} · ${formatBytes(attachmentBytes(attachment))}`;
}
