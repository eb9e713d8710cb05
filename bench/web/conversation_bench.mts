// The conversation's thread, measured inside the page in Debian's Chromium:
// - groupEntries with stillRunningIds over a problem of 2,000 lines, per line, beside the same
//   over 200 lines (target: at most 2x, no growth with the thread's length);
// - 1,000 renders of a streaming answer at the end of a 500-line thread, per update, beside the
//   same at the end of a 10-line thread (target: at most 3x).
// Run by scripts/bench; flags are ignored.
import { launch, newContext } from '../../desktop/web/e2e/support/browser.ts';
import { buildComponentPage } from '../../desktop/web/e2e/support/components.ts';
import { serve } from '../../desktop/web/e2e/support/server.ts';

declare global {
  interface Window {
    // Put on by the component page's conversation bench view (desktop/web/e2e/components).
    benchGroup?: (entries: number, rounds: number) => number;
    benchStream?: (entries: number, updates: number) => Promise<number>;
  }
}

const GROUP_ROUNDS = 15;
const GROUP_TARGET = 2;
const UPDATES = 1_000;
const STREAM_ROUNDS = 5;
const STREAM_TARGET = 3;

const built = await buildComponentPage();
const server = await serve(built.folder);
const browser = await launch();
try {
  const context = await newContext(browser, { viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html?show=bench-conversation`);
  await page.waitForFunction(() => window.benchGroup !== undefined && window.benchStream !== undefined);

  // Per line, the median of the rounds; each round groups the problem often enough to be timed.
  const group = await page.evaluate((rounds) => {
    const run = window.benchGroup as (entries: number, rounds: number) => number;
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
    const perLine = (lines: number, times: number) => {
      const start = performance.now();
      run(lines, times);
      return (performance.now() - start) / (lines * times);
    };
    perLine(2_000, 20);
    perLine(200, 200);
    const long: number[] = [];
    const short: number[] = [];
    for (let round = 0; round < rounds; round += 1) {
      long.push(perLine(2_000, 20));
      short.push(perLine(200, 200));
    }
    return { long: median(long), short: median(short) };
  }, GROUP_ROUNDS);

  const stream = async (lines: number) => page.evaluate(([n, updates]) => (window.benchStream as (a: number, b: number) => Promise<number>)(n, updates), [lines, UPDATES] as const);
  await stream(500);
  await stream(10);
  const long: number[] = [];
  const short: number[] = [];
  for (let round = 0; round < STREAM_ROUNDS; round += 1) {
    long.push(await stream(500));
    short.push(await stream(10));
  }
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
  const streamLong = median(long) / UPDATES;
  const streamShort = median(short) / UPDATES;

  const ratio = (a: number, b: number) => a / b;
  const us = (ms: number) => `${(ms * 1000).toFixed(3)} us`;
  const over = (value: number, target: number) => (value > target ? '  OVER TARGET' : '');
  const groupRatio = ratio(group.long, group.short);
  const streamRatio = ratio(streamLong, streamShort);
  console.log(`web_group_2000_lines       ${us(group.long)} per line (median of ${GROUP_ROUNDS} rounds)`);
  console.log(`web_group_200_lines        ${us(group.short)} per line`);
  console.log(`web_group_long_vs_short    ${groupRatio.toFixed(2)}x (target <= ${GROUP_TARGET}x)${over(groupRatio, GROUP_TARGET)}`);
  console.log(`web_stream_500_lines       ${us(streamLong)} per update (${UPDATES} updates, median of ${STREAM_ROUNDS} rounds)`);
  console.log(`web_stream_10_lines        ${us(streamShort)} per update`);
  console.log(`web_stream_long_vs_short   ${streamRatio.toFixed(2)}x (target <= ${STREAM_TARGET}x)${over(streamRatio, STREAM_TARGET)}`);
} finally {
  await browser.close();
  await server.close();
  built.remove();
}
