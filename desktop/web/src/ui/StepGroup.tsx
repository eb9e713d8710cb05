// A group of steps: one quiet line that says what runs and how it went, with the rows behind a
// disclosure that only the user opens, so the functions' names never scroll past by themselves.
import { useId, useState } from 'react';
import { useWords } from '../i18n';
import { stepSummary, type Step, type StepGroupKind, type StepState, type SummaryIcon } from '../lib/cards';
import { cx } from './cx';
import { CheckIcon, ChevronIcon, CrossIcon, StopIcon, WarnIcon } from './icons';
import './StepGroup.css';

// A state's icon, with its spoken word for screen readers.
export function StepIcon({ state }: { state: StepState | SummaryIcon }) {
  const w = useWords().ui.steps.spoken;
  let glyph;
  let spoken: string;
  switch (state) {
    case 'running':
      glyph = <span className="stepIcon-spin" />;
      spoken = w.running;
      break;
    case 'ok':
      glyph = <CheckIcon />;
      spoken = w.ok;
      break;
    case 'warn':
      glyph = <WarnIcon />;
      spoken = w.warn;
      break;
    case 'ongoing':
      glyph = <WarnIcon />;
      spoken = w.ongoing;
      break;
    case 'crit':
      glyph = <CrossIcon />;
      spoken = w.crit;
      break;
    case 'stopped':
      glyph = <StopIcon size={8} />;
      spoken = w.stopped;
      break;
  }
  return (
    <span className="stepIcon" data-state={state}>
      {glyph}
      <span className="srOnly">{spoken}</span>
    </span>
  );
}

export interface StepGroupProps {
  title: string;
  doneTitle: string;
  steps: readonly Step[];
  kind?: StepGroupKind;
}

export function StepGroup({ title, doneTitle, steps, kind = 'checks' }: StepGroupProps) {
  const [open, setOpen] = useState(false);
  const listId = useId();
  const summary = stepSummary({ title, doneTitle, kind, steps: [...steps] });
  return (
    <div className="stepGroup" data-open={open}>
      <button type="button" className="stepGroup-summary" aria-expanded={open} aria-controls={listId} onClick={() => setOpen(!open)}>
        <StepIcon state={summary.icon} />
        <span className="stepGroup-text">{summary.text}</span>
        <ChevronIcon className="stepGroup-chevron" size={14} />
      </button>
      {open ? (
        <ol className="stepGroup-list" id={listId}>
          {steps.map((step) => (
            <li key={step.id} className="stepGroup-row" data-state={step.state}>
              <StepIcon state={step.state} />
              <span className="stepGroup-label">{step.label}</span>
              {step.value !== undefined ? <span className={cx('stepGroup-value', 'mono')}>{step.value}</span> : null}
            </li>
          ))}
        </ol>
      ) : null}
    </div>
  );
}
