// The session copy under a streaming answer, measured inside the page in Debian's Chromium:
// `reduce` replacing the streaming assistant entry 5,000 times in a problem of 300 entries,
// beside 5,000 copies of a 300-item array. Target: at most 2x the copies. Run by scripts/bench;
// flags are ignored.
import { launch, newContext } from '../../desktop/web/e2e/support/browser.ts';
import { buildComponentPage } from '../../desktop/web/e2e/support/components.ts';
import { serve } from '../../desktop/web/e2e/support/server.ts';

declare global {
  interface Window {
    // Put on by the component page's bench view (desktop/web/e2e/components).
    benchReduce?: (replacements: number) => number;
    benchCopies?: (copies: number) => number;
  }
}

const TIMES = 5_000;
const ROUNDS = 15;
const TARGET = 2;

const built = await buildComponentPage();
const server = await serve(built.folder);
const browser = await launch();
try {
  const context = await newContext(browser, { viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html?show=bench-attach`);
  await page.waitForFunction(() => window.benchReduce !== undefined && window.benchCopies !== undefined);
  const { reduce, copies } = await page.evaluate(
    ({ times, rounds }) => {
      const time = (run: (n: number) => number) => {
        const start = performance.now();
        run(times);
        return performance.now() - start;
      };
      const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
      const reduceRun = window.benchReduce as (n: number) => number;
      const copyRun = window.benchCopies as (n: number) => number;
      time(reduceRun);
      time(copyRun);
      const reduces: number[] = [];
      const copied: number[] = [];
      for (let round = 0; round < rounds; round += 1) {
        reduces.push(time(reduceRun));
        copied.push(time(copyRun));
      }
      return { reduce: median(reduces), copies: median(copied) };
    },
    { times: TIMES, rounds: ROUNDS },
  );
  const ratio = reduce / copies;
  const us = (ms: number) => `${((ms * 1000) / TIMES).toFixed(2)} us`;
  console.log(`web_reduce_streaming     ${us(reduce)} per entry (${TIMES} in 300 entries, median of ${ROUNDS} rounds)`);
  console.log(`web_array_copy           ${us(copies)} per copy of 300 items`);
  console.log(`web_reduce_vs_copy       ${ratio.toFixed(2)}x (target <= ${TARGET}x)${ratio > TARGET ? '  OVER TARGET' : ''}`);
} finally {
  await browser.close();
  await server.close();
  built.remove();
}
