// Pictures become JPEGs at most 1,600 px on their longest side: every picture the page can
// decode is re-encoded, also one already small enough, so what leaves the PC is only pixels.
import { t } from '../../i18n';
import { AttachmentError, MAX_IMAGE_BASE64, MAX_IMAGE_SIDE, type Attachment } from './attachments';

const JPEG_QUALITY = 0.85;

type Canvas = OffscreenCanvas | HTMLCanvasElement;

function canvasOf(width: number, height: number): Canvas | null {
  if (typeof OffscreenCanvas === 'function') {
    return new OffscreenCanvas(width, height);
  }
  if (typeof document === 'undefined') {
    return null;
  }
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function jpegOf(canvas: Canvas): Promise<Blob | null> {
  if ('convertToBlob' in canvas) {
    return canvas.convertToBlob({ type: 'image/jpeg', quality: JPEG_QUALITY });
  }
  return new Promise((done) => canvas.toBlob(done, 'image/jpeg', JPEG_QUALITY));
}

// The picture as a JPEG of at most MAX_IMAGE_SIDE on its longest side, or null when this page
// cannot decode it or encode a JPEG.
export async function shrinkImage(blob: Blob): Promise<Blob | null> {
  if (typeof createImageBitmap !== 'function') {
    return null;
  }
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    return null;
  }
  try {
    const scale = Math.min(1, MAX_IMAGE_SIDE / Math.max(bitmap.width, bitmap.height));
    const width = Math.max(1, Math.round(bitmap.width * scale));
    const height = Math.max(1, Math.round(bitmap.height * scale));
    const canvas = canvasOf(width, height);
    const context = canvas?.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (canvas === null || context === null || context === undefined) {
      return null;
    }
    // A JPEG has no transparency: what was transparent shows white, not black.
    context.fillStyle = '#fff';
    context.fillRect(0, 0, width, height);
    // The engine's default smoothing: text stays legible at these scales, and the finer
    // filters cost more than the decoding itself.
    context.drawImage(bitmap, 0, 0, width, height);
    const jpeg = await jpegOf(canvas).catch(() => null);
    // An engine without a JPEG encoder answers another type.
    return jpeg !== null && jpeg.type === 'image/jpeg' ? jpeg : null;
  } finally {
    bitmap.close();
  }
}

// The bytes as base64, without a data-address prefix.
function base64Of(blob: Blob): Promise<string> {
  return new Promise((done, fail) => {
    const reader = new FileReader();
    reader.onload = () => {
      const address = typeof reader.result === 'string' ? reader.result : '';
      const comma = address.indexOf(',');
      if (comma < 0) {
        fail(new Error('no data address'));
      } else {
        done(address.slice(comma + 1));
      }
    };
    reader.onerror = () => fail(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(blob);
  });
}

// The picture attachment of an image: converted where the page can, else the PNG or JPEG as it
// is; any other type of picture that cannot be converted is refused.
export async function imageAttachment(blob: Blob): Promise<Attachment> {
  const w = t().attachments;
  const converted = await shrinkImage(blob);
  let picture: Blob;
  let mime: 'image/png' | 'image/jpeg';
  if (converted !== null) {
    picture = converted;
    mime = 'image/jpeg';
  } else if (blob.type === 'image/jpeg' || blob.type === 'image/png') {
    picture = blob;
    mime = blob.type;
  } else {
    throw new AttachmentError(w.onlyPngJpeg);
  }
  let data: string;
  try {
    data = await base64Of(picture);
  } catch {
    throw new AttachmentError(w.unreadable);
  }
  if (data.length > MAX_IMAGE_BASE64) {
    throw new AttachmentError(w.tooLarge);
  }
  return { kind: 'screenshot', mime, data_base64: data };
}

// A picture the program sent as base64 (a captured window), as a blob to convert.
export function blobOfBase64(data: string, mime: string): Blob {
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = Uint8Array.from(atob(data), (char) => char.charCodeAt(0));
  } catch {
    throw new AttachmentError(t().attachments.unreadable);
  }
  return new Blob([bytes], { type: mime });
}
