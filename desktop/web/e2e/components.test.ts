// The shared components in Chromium, on the component test page: the Bar's fitting, the
// readouts' layout by their own width, reduced motion, both appearances, and pictures pasted
// into a screen's area.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { keepScreenshot, launch, newContext, pageErrors, type ContextOptions } from './support/browser.ts';
import { buildComponentPage, type BuiltPage } from './support/components.ts';
import { putFakeBridge } from './support/fakeBridge.ts';
import { serve, type StaticServer } from './support/server.ts';

declare global {
  interface Window {
    // What the attachments page holds (e2e/components).
    attached?: ({ kind: 'screenshot'; mime: string; data_base64: string } | { kind: 'error_text'; text: string })[];
  }
}

// Makes the page believe its engine has no field-sizing.
function hideFieldSizing() {
  const supports = CSS.supports.bind(CSS);
  CSS.supports = (...args: [string, string?]) =>
    args[0].includes('field-sizing') ? false : args.length === 1 ? supports(args[0]) : supports(args[0], args[1] ?? '');
}

describe('the shared components', () => {
  let built: BuiltPage;
  let server: StaticServer;
  let browser: Browser;

  before(async () => {
    built = await buildComponentPage();
    server = await serve(built.folder);
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    built?.remove();
  });

  const errorsOf = new WeakMap<Page, string[]>();

  async function open(query: string, options: ContextOptions = {}, before?: () => void): Promise<Page> {
    const context = await newContext(browser, { viewport: { width: 800, height: 600 }, ...options });
    if (before !== undefined) {
      await context.addInitScript(before);
    }
    const page = await context.newPage();
    errorsOf.set(page, pageErrors(page));
    await page.goto(`${server.origin}/index.html?${query}`);
    await page.waitForSelector('#root > *');
    return page;
  }

  // Closes the page's context once it is known that the page reported no error.
  async function close(page: Page): Promise<void> {
    assert.deepEqual(errorsOf.get(page), []);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    await page.context().close();
  }

  // Chromium fits the field itself; a web view without field-sizing (WebKitGTK) gets the
  // measuring steps, played here by hiding field-sizing from the page.
  for (const fit of ['self', 'measured'] as const) {
    it(`grows the Bar to six lines, then scrolls, and makes it a pill again when emptied (${fit})`, async () => {
      const page = await open('show=bar', {}, fit === 'measured' ? hideFieldSizing : undefined);
      assert.equal(await page.locator('form.bar').getAttribute('data-fit'), fit);
      const field = page.getByRole('textbox', { name: 'Describe a problem' });
      const measure = () =>
        page.evaluate(() => {
          const area = document.querySelector('textarea');
          const bar = document.querySelector('form.bar');
          return {
            field: area?.getBoundingClientRect().height,
            bar: bar?.getBoundingClientRect().height,
            scrolls: area !== null && area !== undefined && area.scrollHeight > area.clientHeight,
            atEnd: area !== null && area.scrollTop + area.clientHeight >= area.scrollHeight - 1,
            grown: bar?.hasAttribute('data-grown'),
          };
        });
      const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');

      // One line: 22 px of text, 8 px above and below, 5 px of padding and 1 px of border each side.
      assert.deepEqual(await measure(), { field: 38, bar: 50, scrolls: false, atEnd: true, grown: false });
      await field.fill(lines(3));
      assert.deepEqual(await measure(), { field: 82, bar: 94, scrolls: false, atEnd: true, grown: true });
      await field.fill(lines(7));
      assert.deepEqual(await measure(), { field: 148, bar: 160, scrolls: true, atEnd: true, grown: true });
      await keepScreenshot(page, `bar-six-lines-${fit}`);
      await field.fill('');
      assert.deepEqual(await measure(), { field: 38, bar: 50, scrolls: false, atEnd: true, grown: false });

      // Enter sends the trimmed text; the bar keeps it.
      await field.fill('  printer is stuck  ');
      await field.press('Enter');
      assert.equal(await page.getByTestId('sent').textContent(), 'printer is stuck');
      assert.equal(await field.inputValue(), '  printer is stuck  ');
      await close(page);
    });

    it(`keeps an empty Bar one line high whatever its placeholder takes (${fit})`, async () => {
      const page = await open('show=bar&width=220', {}, fit === 'measured' ? hideFieldSizing : undefined);
      const heights = await page.evaluate(() => {
        const area = document.querySelector('textarea') as HTMLTextAreaElement;
        // The placeholder alone would take several lines at this width.
        return [area.getBoundingClientRect().height, area.getBoundingClientRect().width < 200];
      });
      assert.deepEqual(heights, [38, true]);
      await close(page);
    });
  }

  // Where each tile lies in its row: [row, column span in tiles] by the tiles' boxes.
  async function layout(page: Page) {
    return page.evaluate(() => {
      const tiles = [...document.querySelectorAll('.readout')].map((tile) => tile.getBoundingClientRect());
      const tops = [...new Set(tiles.map((box) => Math.round(box.top)))];
      const narrow = Math.min(...tiles.map((box) => box.width));
      return tiles.map((box) => [tops.indexOf(Math.round(box.top)), Math.round(box.width / narrow)]);
    });
  }

  for (const [tiles, width, rows] of [
    [3, 600, [[0, 1], [0, 1], [0, 1]]],
    [3, 500, [[0, 1], [0, 1], [0, 1]]],
    [3, 400, [[0, 1], [0, 1], [1, 2]]],
    [4, 600, [[0, 1], [0, 1], [0, 1], [0, 1]]],
    [4, 500, [[0, 1], [0, 1], [1, 1], [1, 1]]],
    [4, 400, [[0, 1], [0, 1], [1, 1], [1, 1]]],
    [1, 400, [[0, 1]]],
  ] as const) {
    it(`lays ${tiles} readouts out by their own width of ${width} px`, async () => {
      const page = await open(`show=readouts&tiles=${tiles}&width=${width}`);
      assert.deepEqual(await layout(page), rows);
      await keepScreenshot(page, `readouts-${tiles}-at-${width}`);
      await close(page);
    });
  }

  it('keeps spinners, dots and entrances still under reduced motion', async () => {
    const animations = (page: Page) =>
      page.evaluate(() =>
        ['.spinner', '.thinking-dot', '.thinking', '.stopButton'].map(
          (selector) => getComputedStyle(document.querySelector(selector) as Element).animationName,
        ),
      );
    const moving = await open('show=motion');
    assert.deepEqual(await animations(moving), ['spin', 'dots', 'rise', 'rise']);
    await close(moving);

    const still = await open('show=motion', { reducedMotion: 'reduce' });
    assert.deepEqual(await animations(still), ['none', 'none', 'none', 'none']);
    const transition = await still.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--transition'));
    assert.equal(transition.trim(), '0s');
    await keepScreenshot(still, 'motion-reduced');
    await close(still);
  });

  for (const [width, height, sent] of [
    [4_000, 3_000, [1_600, 1_200]],
    [100, 100, [100, 100]],
  ] as const) {
    it(`sends a pasted ${width} × ${height} PNG as a ${sent[0]} × ${sent[1]} JPEG`, async () => {
      const page = await open('show=attachments');
      const taken = await page.evaluate(
        async ([w, h]) => {
          const canvas = new OffscreenCanvas(w, h);
          const context = canvas.getContext('2d') as OffscreenCanvasRenderingContext2D;
          context.fillStyle = '#0e7a62';
          context.fillRect(0, 0, w, h);
          context.fillStyle = '#faeed7';
          context.fillRect(w / 4, h / 4, w / 2, h / 2);
          const png = await canvas.convertToBlob({ type: 'image/png' });
          const data = new DataTransfer();
          data.items.add(new File([png], 'screen.png', { type: 'image/png' }));
          const field = document.querySelector('textarea') as HTMLTextAreaElement;
          // Not cancelled: the paste would go into the box.
          return !field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        },
        [width, height] as const,
      );
      assert.equal(taken, true);
      await page.waitForFunction(() => (window.attached?.length ?? 0) > 0);
      const picture = await page.evaluate(async () => {
        const attachment = window.attached?.[0];
        if (attachment?.kind !== 'screenshot') {
          return null;
        }
        const bytes = Uint8Array.from(atob(attachment.data_base64), (char) => char.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: attachment.mime }));
        return { mime: attachment.mime, jpeg: bytes[0] === 0xff && bytes[1] === 0xd8, size: [bitmap.width, bitmap.height] };
      });
      assert.deepEqual(picture, { mime: 'image/jpeg', jpeg: true, size: sent });
      assert.equal(await page.locator('.attachStrip-thumb').count(), 1);
      assert.equal(await page.getByRole('textbox').inputValue(), '');
      await keepScreenshot(page, `attachment-${width}x${height}`);
      await close(page);
    });
  }

  for (const colorScheme of ['light', 'dark'] as const) {
    it(`draws every component in the ${colorScheme} appearance, the sign-in buttons included`, async () => {
      const context = await newContext(browser, { colorScheme, viewport: { width: 800, height: 900 } });
      await putFakeBridge(context, { language_get: { choice: 'auto', system: ['pt-BR', 'en-US'], language: 'en' } });
      const page = await context.newPage();
      const errors = pageErrors(page);
      await page.goto(`${server.origin}/index.html?show=gallery`);
      await page.getByRole('combobox', { name: 'Language' }).waitFor();
      const colours = await page.evaluate(() =>
        ['apple', 'google', 'microsoft'].map((provider) => {
          const button = getComputedStyle(document.querySelector(`.provider-${provider}`) as Element);
          return [button.backgroundColor, button.color];
        }),
      );
      assert.deepEqual(
        colours,
        colorScheme === 'light'
          ? [
              ['rgb(0, 0, 0)', 'rgb(255, 255, 255)'],
              ['rgb(255, 255, 255)', 'rgb(31, 31, 31)'],
              ['rgb(255, 255, 255)', 'rgb(94, 94, 94)'],
            ]
          : [
              ['rgb(255, 255, 255)', 'rgb(0, 0, 0)'],
              ['rgb(19, 19, 20)', 'rgb(227, 227, 227)'],
              ['rgb(47, 47, 47)', 'rgb(255, 255, 255)'],
            ],
      );
      // The language button names the computer's language for "Automatic".
      assert.equal(
        await page.getByRole('combobox', { name: 'Language' }).locator('option').first().textContent(),
        'Automatic (Português (Brasil))',
      );
      assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
      assert.deepEqual(errors, []);
      await keepScreenshot(page, `gallery-${colorScheme}`);
      await context.close();
    });
  }
});
