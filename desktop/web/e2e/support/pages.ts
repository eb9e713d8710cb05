// Small helpers the browser tests share: a type guard, a poll with a limit, and a paste of a
// picture or text into the page's text box.
import type { Page } from 'playwright-core';

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

// Asks `probe` every 100 ms until it finds something, and fails once `ms` have passed.
export async function until<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 30_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = await probe();
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`${what} did not happen in time`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

// A PNG of the size given, drawn in the page, as base64 (run it with page.evaluate).
export function pictureInPage(size: readonly [number, number]): Promise<string> {
  const canvas = new OffscreenCanvas(size[0], size[1]);
  const context = canvas.getContext('2d') as OffscreenCanvasRenderingContext2D;
  context.fillStyle = '#0e7a62';
  context.fillRect(0, 0, size[0], size[1]);
  context.fillStyle = '#faeed7';
  context.fillRect(size[0] / 4, size[1] / 4, size[0] / 2, size[1] / 2);
  return canvas
    .convertToBlob({ type: 'image/png' })
    .then((blob) => blob.arrayBuffer())
    .then((bytes) => {
      let text = '';
      for (const byte of new Uint8Array(bytes)) {
        text += String.fromCharCode(byte);
      }
      return btoa(text);
    });
}

// A paste into the page's text box, as the system's clipboard would deliver it.
export async function paste(main: Page, what: { picture?: readonly [number, number]; text?: string }): Promise<void> {
  const png = what.picture === undefined ? null : await main.evaluate(pictureInPage, what.picture);
  await main.evaluate(
    ([data64, text]) => {
      const data = new DataTransfer();
      if (data64 !== null) {
        const bytes = Uint8Array.from(atob(data64), (char) => char.charCodeAt(0));
        data.items.add(new File([bytes], 'screen.png', { type: 'image/png' }));
      }
      if (text !== null) {
        data.setData('text/plain', text);
      }
      const field = document.querySelector('textarea') as HTMLTextAreaElement;
      field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    },
    [png, what.text ?? null] as const,
  );
}
