// The undo progress of the current problem, shared by its stop lines and its result card. It
// outlives the screen's being hidden under Settings; the first step recorded for a new problem
// replaces the old problem's map.
import { useCallback, useMemo, useState } from 'react';
import { NO_UNDO_PROGRESS, recordUndo, runUndo, undoStepOf, type UndoCommands, type UndoStep } from '../../lib/cards';

export interface Undo {
  stepOf: (undoId: number) => UndoStep;
  undo: (undoId: number, callId: string) => void;
}

export function useUndo(problemId: string | null, commands: UndoCommands): Undo {
  const [progress, setProgress] = useState(NO_UNDO_PROGRESS);
  const stepOf = useCallback((undoId: number) => undoStepOf(progress, problemId, undoId), [progress, problemId]);
  const undo = useCallback(
    (undoId: number, callId: string) => {
      // The problem current when pressed, whatever comes before the answer.
      if (problemId === null) {
        return;
      }
      void runUndo(undoId, callId, commands, (step) => setProgress((last) => recordUndo(last, problemId, undoId, step)));
    },
    [problemId, commands],
  );
  return useMemo(() => ({ stepOf, undo }), [stepOf, undo]);
}
