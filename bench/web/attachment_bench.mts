// The picture conversion of an attachment, measured inside the page in Debian's Chromium:
// imageAttachment of a 4,000 × 3,000 PNG (decode, scale, JPEG at 0.85, base64) beside decoding
// the same PNG and drawing it on a 1,600 × 1,200 canvas alone (read back, so it really draws).
// Target: at most 1.5x the baseline. Run by scripts/bench; flags are ignored.
import { launch, newContext } from '../../desktop/web/e2e/support/browser.ts';
import { buildComponentPage } from '../../desktop/web/e2e/support/components.ts';
import { serve } from '../../desktop/web/e2e/support/server.ts';

declare global {
  interface Window {
    // Put on by the component page's bench view (desktop/web/e2e/components).
    benchImage?: (picture: Blob) => Promise<unknown>;
    benchDecode?: (picture: Blob) => Promise<unknown>;
  }
}

const ROUNDS = 9;
const TARGET = 1.5;

const built = await buildComponentPage();
const server = await serve(built.folder);
const browser = await launch();
try {
  const context = await newContext(browser, { viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html?show=bench-attach`);
  await page.waitForFunction(() => window.benchImage !== undefined && window.benchDecode !== undefined);
  const { image, decode } = await page.evaluate(async (rounds) => {
    // A screenshot-like picture: flat areas with text-like detail, as PNG.
    const canvas = new OffscreenCanvas(4000, 3000);
    const context = canvas.getContext('2d') as OffscreenCanvasRenderingContext2D;
    context.fillStyle = '#f8faf9';
    context.fillRect(0, 0, 4000, 3000);
    context.fillStyle = '#13201b';
    context.font = '28px sans-serif';
    for (let y = 40; y < 3000; y += 44) {
      context.fillText(`Line ${y}: the printer queue is stuck on job ${y * 7}`, 40 + (y % 300), y);
    }
    const png = await canvas.convertToBlob({ type: 'image/png' });
    const time = async (run: (picture: Blob) => Promise<unknown>) => {
      const start = performance.now();
      await run(png);
      return performance.now() - start;
    };
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
    const imageRun = window.benchImage as (picture: Blob) => Promise<unknown>;
    const decodeRun = window.benchDecode as (picture: Blob) => Promise<unknown>;
    await time(imageRun);
    await time(decodeRun);
    const images: number[] = [];
    const decodes: number[] = [];
    for (let round = 0; round < rounds; round += 1) {
      images.push(await time(imageRun));
      decodes.push(await time(decodeRun));
    }
    return { image: median(images), decode: median(decodes) };
  }, ROUNDS);
  const ratio = image / decode;
  console.log(`web_image_attachment     ${image.toFixed(1)} ms per 4000x3000 PNG (median of ${ROUNDS} rounds)`);
  console.log(`web_decode_and_draw      ${decode.toFixed(1)} ms`);
  console.log(`web_attachment_vs_decode ${ratio.toFixed(2)}x (target <= ${TARGET}x)${ratio > TARGET ? '  OVER TARGET' : ''}`);
} finally {
  await browser.close();
  await server.close();
  built.remove();
}
