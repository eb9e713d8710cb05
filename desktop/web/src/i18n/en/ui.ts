import { numbersFor } from '../numbers';

const { count } = numbersFor('en-US');
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function ui() {
  return {
    bar: {
      placeholder: 'Describe a problem, or paste an error message',
      label: 'Describe a problem',
      addScreenshot: 'Add a screenshot',
      send: 'Send',
    },
    approval: {
      eyebrow: 'Needs your OK',
      fixIt: 'Fix it',
      approved: 'Approved',
      approvedAlways: "Approved. Mendly won't ask again for changes like this.",
      stopped: 'Stopped. Nothing changed.',
      expired: 'No answer in time. Nothing changed.',
      blocked: 'Not done.',
      later: 'Skipped. Nothing changed.',
    },
    steps: {
      // For screen readers, beside each state's icon.
      spoken: {
        running: 'running',
        ok: 'ok',
        warn: 'needs attention',
        crit: 'failed',
        stopped: 'stopped',
        ongoing: 'still running',
      },
      running: (title: string): string => `${title}…`,
      stillRunning: (what: string): string => `Still running · ${what}`,
      steps: (n: number): string => plural(n, 'step', 'steps'),
      stopped: (done: number, total: number, kind: 'fix' | 'checks'): string =>
        `Stopped · ${count(done)} of ${kind === 'fix' ? plural(total, 'step', 'steps') : plural(total, 'check', 'checks')} done`,
      fixDone: (title: string, n: number): string => `${title} · ${plural(n, 'step', 'steps')} done`,
      checksDone: (title: string, n: number, flagged: number): string => {
        const checks = plural(n, 'check', 'checks');
        if (flagged === 0) {
          return `${title} · ${checks}, all good`;
        }
        return `${title} · ${checks}, ${count(flagged)} ${flagged === 1 ? 'needs' : 'need'} attention`;
      },
    },
    result: {
      saved: 'Saved to History',
    },
    stop: {
      label: 'Stop',
      title: 'Stop (Esc)',
    },
    thinking: 'Thinking…',
    readouts: 'Readouts',
  };
}
