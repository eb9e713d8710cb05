// A stand-in for the program behind the browser shell, until that shell lands: the built pages of
// both windows (main and quick) get a bridge object, put on by an init script, whose commands
// travel to this test process through a Playwright binding, and whose events this process sends
// to the windows that listen. It records every command each window asks, so a test sees what the
// pages ask of the program; its answers are the test's own functions. Hand-written: there is no
// program to run the pages against yet.
import type { BrowserContext, Page } from 'playwright-core';

export type WindowLabel = 'main' | 'quick';

// An answer for one command: a value (or a promise of one) answers it; a throw rejects it with the
// thrown value, as the program rejects with its error text.
export type Answer = (args: Record<string, unknown>, from: WindowLabel) => unknown;

export interface Call {
  window: WindowLabel;
  cmd: string;
  args: Record<string, unknown>;
}

declare global {
  interface Window {
    fakeProgram: (message: { cmd: string; args: Record<string, unknown> }) => Promise<{ ok: boolean; value: unknown }>;
    fakeProgramEmit: (event: string, payload: unknown) => void;
    fakeProgramListening: () => string[];
  }
}

export class FakeProgram {
  readonly calls: Call[] = [];
  private readonly labels = new WeakMap<Page, WindowLabel>();
  private readonly open = new Map<WindowLabel, Page>();

  private answers: Record<string, Answer>;

  constructor(answers: Record<string, Answer>) {
    this.answers = answers;
  }

  // Answers from now on through these functions as well (they win over the earlier ones).
  answer(more: Record<string, Answer>): void {
    this.answers = { ...this.answers, ...more };
  }

  // Puts the bridge on every page of the context; call before the first page opens.
  async attach(context: BrowserContext): Promise<void> {
    await context.exposeBinding('fakeProgram', async ({ page }, message: { cmd: string; args: Record<string, unknown> }) => {
      const from = this.labels.get(page) ?? 'main';
      this.calls.push({ window: from, cmd: message.cmd, args: message.args });
      const answer = this.answers[message.cmd];
      if (answer === undefined) {
        return { ok: false, value: `Command ${message.cmd} not found` };
      }
      try {
        return { ok: true, value: (await answer(message.args, from)) ?? null };
      } catch (failure) {
        return { ok: false, value: failure instanceof Error ? failure.message : failure };
      }
    });
    await context.addInitScript(() => {
      const handlers = new Map<string, Set<(payload: unknown) => void>>();
      window.fakeProgramEmit = (event, payload) => {
        for (const handler of handlers.get(event) ?? []) {
          handler(payload);
        }
      };
      window.fakeProgramListening = () => [...handlers].filter(([, set]) => set.size > 0).map(([event]) => event);
      Object.defineProperty(window, '__MENDLY_BRIDGE__', {
        value: {
          invoke: (cmd: string, args: Record<string, unknown>) =>
            window.fakeProgram({ cmd, args }).then(({ ok, value }) =>
              // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the program rejects with its text
              ok ? value : Promise.reject(value),
            ),
          listen: (event: string, handler: (payload: unknown) => void) => {
            const set = handlers.get(event) ?? new Set();
            handlers.set(event, set);
            set.add(handler);
            return Promise.resolve(() => set.delete(handler));
          },
          startDragging: () => Promise.resolve(),
          toggleMaximize: () => Promise.resolve(),
        },
      });
    });
  }

  // Opens one window's page at its address.
  async openWindow(context: BrowserContext, label: WindowLabel, address: string): Promise<Page> {
    const page = await context.newPage();
    this.labels.set(page, label);
    this.open.set(label, page);
    await page.goto(address);
    return page;
  }

  page(label: WindowLabel): Page {
    const page = this.open.get(label);
    if (page === undefined) {
      throw new Error(`no ${label} window`);
    }
    return page;
  }

  // Sends an event to the windows named (every open one by default), as the program emits it.
  async emit(event: string, payload: unknown, to: WindowLabel[] = [...this.open.keys()]): Promise<void> {
    for (const label of to) {
      await this.page(label).evaluate(([name, value]) => window.fakeProgramEmit(name, value), [event, payload] as const);
    }
  }

  asked(cmd: string, from?: WindowLabel): Call[] {
    return this.calls.filter((call) => call.cmd === cmd && (from === undefined || call.window === from));
  }
}
