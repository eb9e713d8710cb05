// Small helpers the browser tests share: a type guard, a poll with a limit, a paste of a
// picture or text into the page's text box, and the words that break the reading rule.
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

// The words under `root` that break the reading rule of Home and the readable Settings tabs:
// under 15 px, or in the tertiary text colour (run it with page.evaluate). A native menu's
// entries are the system's to draw and are left out, the menu itself not; captions for screen
// readers only are not on screen.
export function readingRuleBreaks(root: string): string[] {
  const probe = document.createElement('span');
  probe.style.color = 'var(--fg-3)';
  document.body.append(probe);
  const tertiary = getComputedStyle(probe).color;
  probe.remove();
  const breaks: string[] = [];
  const check = (what: string, style: CSSStyleDeclaration) => {
    if (parseFloat(style.fontSize) < 15) {
      breaks.push(`"${what}" at ${style.fontSize}`);
    }
    if (style.color === tertiary) {
      breaks.push(`"${what}" in the tertiary colour`);
    }
  };
  const top = document.querySelector(root);
  if (top === null) {
    return [`no ${root}`];
  }
  const texts = document.createTreeWalker(top, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node !== null; node = texts.nextNode()) {
    const element = node.parentElement;
    const words = node.textContent?.trim() ?? '';
    if (element !== null && words !== '' && element.closest('select, .srOnly') === null) {
      check(words, getComputedStyle(element));
    }
  }
  for (const menu of top.querySelectorAll('select')) {
    check(menu.selectedOptions[0]?.textContent ?? 'a menu', getComputedStyle(menu));
  }
  for (const field of top.querySelectorAll('textarea')) {
    check(field.placeholder, getComputedStyle(field, '::placeholder'));
  }
  return breaks;
}
