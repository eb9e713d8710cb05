// The line a Stop leaves in the thread, and the card that closes a fixed problem. Both offer to
// take a change back through one undo progress per problem, so a change undone in one place
// reads "Undone" in the other.
import { useWords } from '../i18n';
import { AVAILABLE, finishingCall, functionTitle, stopChangeText, stoppingText, type UndoState, type UndoStep } from '../lib/cards';
import type { CallEntry, Entry, StopEntry } from '../lib/records';
import { Button } from './Button';
import { CheckIcon, StopIcon } from './icons';
import { Spinner } from './Spinner';
import './StopLine.css';

function UndoButton({ state, onUndo }: { state: UndoState; onUndo: () => void }) {
  const w = useWords().common;
  const label = state === 'undoing' ? w.undoing : state === 'undone' ? w.undone : w.undo;
  return (
    <Button variant="ghost" className="undoButton" disabled={state !== 'available'} onClick={onUndo}>
      {label}
    </Button>
  );
}

export interface StopLineProps {
  entry: StopEntry;
  // The lines of its problem.
  entries: readonly Entry[];
  ongoing: ReadonlySet<string>;
  undoOf: (undoId: number) => UndoStep | undefined;
  onUndo: (undoId: number, callId: string) => void;
}

export function StopLine({ entry, entries, ongoing, undoOf, onUndo }: StopLineProps) {
  const w = useWords();
  if (entry.state === 'superseded') {
    return null;
  }
  if (entry.state === 'stopping') {
    return (
      <div className="stopLine" role="status">
        <div className="stopLine-head">
          <Spinner />
          <span>{stoppingText(finishingCall(entries))}</span>
        </div>
      </div>
    );
  }
  const calls = new Map<string, CallEntry>();
  for (const line of entries) {
    if (line.kind === 'call') {
      calls.set(line.id, line);
    }
  }
  return (
    <div className="stopLine" role="status">
      <div className="stopLine-head">
        <StopIcon size={8} className="stopLine-square" />
        <span>{w.conversation.stopped}</span>
      </div>
      {(entry.changes ?? []).map((change) => {
        const call = calls.get(change.call_id);
        const title = functionTitle(call?.function, change.title);
        const step = typeof change.undo_id === 'number' ? (undoOf(change.undo_id) ?? AVAILABLE) : null;
        return (
          <div key={change.call_id} className="stopLine-change">
            <div className="stopLine-row">
              <span>{stopChangeText(title, call, ongoing.has(change.call_id))}</span>
              {step !== null && typeof change.undo_id === 'number' ? (
                <UndoButton state={step.state} onUndo={() => onUndo(change.undo_id as number, change.call_id)} />
              ) : null}
            </div>
            {step?.error !== undefined ? <p className="stopLine-error">{step.error}</p> : null}
          </div>
        );
      })}
    </div>
  );
}

export interface ResultCardProps {
  text: string;
  undo?: UndoState;
  error?: string | null;
  onUndo?: () => void;
}

export function ResultCard({ text, undo = 'none', error = null, onUndo }: ResultCardProps) {
  const w = useWords();
  return (
    <div className="resultCard-wrap">
      <div className="resultCard" role="status">
        <CheckIcon className="resultCard-mark" />
        <div className="resultCard-main">
          <div className="resultCard-text selectable">{text}</div>
          <div className="resultCard-foot">
            {undo !== 'none' && onUndo !== undefined ? <UndoButton state={undo} onUndo={onUndo} /> : null}
            <span className="resultCard-saved">{w.ui.result.saved}</span>
          </div>
        </div>
      </div>
      {error !== null ? <p className="resultCard-error">{error}</p> : null}
    </div>
  );
}
