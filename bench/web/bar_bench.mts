// The Bar's fitting, measured inside the page in Debian's Chromium: 200 changes of its text,
// each followed by a forced layout, beside the same changes into a plain text area of the same
// size. Playwright's typing round trips would hide the difference, so the page times itself.
// Target: at most 2x the plain text area per change. Run by scripts/bench; flags are ignored.
import { launch, newContext } from '../../desktop/web/e2e/support/browser.ts';
import { buildComponentPage } from '../../desktop/web/e2e/support/components.ts';
import { serve } from '../../desktop/web/e2e/support/server.ts';

declare global {
  interface Window {
    // Put on by the component page's bench view (desktop/web/e2e/components).
    benchBar?: (text: string) => number;
    benchPlain?: (text: string) => number;
  }
}

const CHANGES = 200;
const ROUNDS = 15;
const TARGET = 2;

const built = await buildComponentPage();
const server = await serve(built.folder);
const browser = await launch();
try {
  const context = await newContext(browser, { viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html?show=bench`);
  await page.waitForFunction(() => window.benchBar !== undefined && window.benchPlain !== undefined);
  const { bar, plain } = await page.evaluate(
    ({ changes, rounds }) => {
      // Texts from one line to several, as someone types and pastes.
      const texts = Array.from({ length: changes }, (_, i) => `${'word '.repeat(i % 40)}${i}${'\n'.repeat(i % 7)}`);
      const perChange = (change: (text: string) => number) => {
        const start = performance.now();
        for (const text of texts) {
          change(text);
        }
        return (performance.now() - start) / texts.length;
      };
      const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
      const barChange = window.benchBar as (text: string) => number;
      const plainChange = window.benchPlain as (text: string) => number;
      perChange(barChange);
      perChange(plainChange);
      const bars: number[] = [];
      const plains: number[] = [];
      for (let round = 0; round < rounds; round += 1) {
        bars.push(perChange(barChange));
        plains.push(perChange(plainChange));
      }
      return { bar: median(bars), plain: median(plains) };
    },
    { changes: CHANGES, rounds: ROUNDS },
  );
  const ratio = bar / plain;
  const us = (ms: number) => `${(ms * 1000).toFixed(1)} us`;
  console.log(`web_bar_text_change      ${us(bar)} per change (${CHANGES} changes, median of ${ROUNDS} rounds)`);
  console.log(`web_plain_textarea       ${us(plain)} per change`);
  console.log(`web_bar_vs_plain         ${ratio.toFixed(2)}x (target <= ${TARGET}x)${ratio > TARGET ? '  OVER TARGET' : ''}`);
} finally {
  await browser.close();
  await server.close();
  built.remove();
}
