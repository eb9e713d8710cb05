// A fake of the shell's bridge object for unit tests: records every call and listener, answers
// through the test's own function, and delivers events the test emits.
import type { Bridge, Unlisten } from '../lib/core';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  calls: Call[];
  listened: string[];
  // Handlers currently listening, by event name.
  listening: (event: string) => number;
  emit: (event: string, payload: unknown) => void;
  // Answers from now on through another function.
  respond: (answer: Answer) => void;
  remove: () => void;
}

export type Answer = (cmd: string, args: Record<string, unknown>) => unknown;

export function installBridge(first: Answer = () => null): FakeBridge {
  let answer = first;
  const calls: Call[] = [];
  const listened: string[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const fake: Bridge = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      try {
        return Promise.resolve(answer(cmd, args));
      } catch (error) {
        return Promise.reject(error instanceof Error ? error : new Error(String(error)));
      }
    },
    listen: (event, handler) => {
      listened.push(event);
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      const stop: Unlisten = () => {
        set.delete(handler);
      };
      return Promise.resolve(stop);
    },
    startDragging: () => Promise.resolve(),
    toggleMaximize: () => Promise.resolve(),
  };
  window.__MENDLY_BRIDGE__ = fake;
  return {
    calls,
    listened,
    listening: (event) => handlers.get(event)?.size ?? 0,
    emit: (event, payload) => {
      for (const handler of [...(handlers.get(event) ?? [])]) {
        handler(payload);
      }
    },
    respond: (next) => {
      answer = next;
    },
    remove: () => {
      delete window.__MENDLY_BRIDGE__;
    },
  };
}

// A command that rejects, as the program rejects: with its error value.
export function rejectWith(value: unknown): Promise<never> {
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the program's errors are plain values
  return Promise.reject(value);
}
