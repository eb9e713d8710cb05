import type { CallEntry } from '../lib/records';
import { stepGroupOf } from '../lib/cards';
import { useWords } from '../i18n';
import { StepGroup } from './StepGroup';

// The step group of a run of calls; `ongoing` holds the ids of changes still running in the
// background.
export function CallSteps({ calls, ongoing }: { calls: readonly CallEntry[]; ongoing: ReadonlySet<string> }) {
  // Worded in the language in use.
  useWords();
  const group = stepGroupOf(calls, ongoing);
  return <StepGroup title={group.title} doneTitle={group.doneTitle} steps={group.steps} kind={group.kind} />;
}
