// A fake of the shell's bridge object for pages the test serves itself, put on by an init script
// before the page's own script runs. Commands answer from a table (a missing one rejects as the
// program does for an unknown name); `window.fakeBridge` lets the test read the calls and emit
// events.
import type { BrowserContext } from 'playwright-core';

declare global {
  interface Window {
    fakeBridge: {
      calls: { cmd: string; args: unknown }[];
      emit: (event: string, payload: unknown) => void;
    };
  }
}

export async function putFakeBridge(context: BrowserContext, answers: Record<string, unknown>): Promise<void> {
  await context.addInitScript((table: Record<string, unknown>) => {
    const calls: { cmd: string; args: unknown }[] = [];
    const handlers = new Map<string, Set<(payload: unknown) => void>>();
    window.fakeBridge = {
      calls,
      emit: (event, payload) => {
        for (const handler of handlers.get(event) ?? []) {
          handler(payload);
        }
      },
    };
    Object.defineProperty(window, '__MENDLY_BRIDGE__', {
      value: {
        invoke: (cmd: string, args: unknown) => {
          calls.push({ cmd, args });
          // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the program rejects with its text
          return cmd in table ? Promise.resolve(table[cmd]) : Promise.reject(`Command ${cmd} not found`);
        },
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
  }, answers);
}
