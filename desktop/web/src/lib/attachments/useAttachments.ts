// The attachments that wait above a screen's box until the next message takes them, with the
// screen area's paste, drop and drag-over handlers and the window capture.
import { useCallback, useMemo, useReducer, type ClipboardEvent, type DragEvent } from 'react';
import { t } from '../../i18n';
import { captureWindow, errorText } from '../core';
import { MAX_ATTACHMENTS, nextAttachmentId, type Attachment, type PendingAttachment } from './attachments';
import { blobOfBase64, imageAttachment } from './image';
import { attachmentsFromTransfer, dropsTextIntoField, transferWantsAttachment } from './transfer';

export interface Attachments {
  pending: readonly PendingAttachment[];
  list: Attachment[];
  // A sentence, or null.
  error: string | null;
  // A capture runs; the bar is disabled meanwhile.
  busy: boolean;
  remove: (id: string) => void;
  clear: () => void;
  capture: () => void;
  onPaste: (event: ClipboardEvent) => void;
  onDrop: (event: DragEvent) => void;
  onDragOver: (event: DragEvent) => void;
}

interface State {
  pending: readonly PendingAttachment[];
  error: string | null;
  busy: boolean;
}

type Change =
  // `tooMany` is the sentence for more than there is room for, worded when they came.
  | { add: PendingAttachment[]; tooMany: string }
  | { remove: string }
  | { clear: true }
  | { error: string | null }
  | { busy: boolean };

function apply(state: State, change: Change): State {
  if ('add' in change) {
    const room = Math.max(0, MAX_ATTACHMENTS - state.pending.length);
    if (change.add.length > room) {
      return { ...state, pending: [...state.pending, ...change.add.slice(0, room)], error: change.tooMany };
    }
    return { ...state, pending: [...state.pending, ...change.add] };
  }
  if ('remove' in change) {
    return { ...state, pending: state.pending.filter((item) => item.id !== change.remove) };
  }
  if ('clear' in change) {
    return { ...state, pending: [], error: null };
  }
  if ('error' in change) {
    return { ...state, error: change.error };
  }
  return { ...state, busy: change.busy };
}

function pendingOf(attachments: readonly Attachment[]): PendingAttachment[] {
  return attachments.map((attachment) => ({ id: nextAttachmentId(), attachment }));
}

export function useAttachments(initial: readonly Attachment[] = []): Attachments {
  const [state, dispatch] = useReducer(apply, initial, (first): State => ({
    pending: pendingOf(first),
    error: null,
    busy: false,
  }));

  const add = useCallback((attachments: readonly Attachment[]) => {
    if (attachments.length > 0) {
      dispatch({ add: pendingOf(attachments), tooMany: t().attachments.tooMany });
    }
  }, []);

  // A failure shows its sentence; what waits stays as it was.
  const take = useCallback(
    (made: Promise<Attachment[]>) => {
      made.then(add, (failure: unknown) => dispatch({ error: errorText(failure) }));
    },
    [add],
  );

  const onPaste = useCallback(
    (event: ClipboardEvent) => {
      dispatch({ error: null });
      // A short text goes into the box as usual, with its line breaks.
      if (!transferWantsAttachment(event.clipboardData)) {
        return;
      }
      event.preventDefault();
      take(attachmentsFromTransfer(event.clipboardData));
    },
    [take],
  );

  const onDrop = useCallback(
    (event: DragEvent) => {
      dispatch({ error: null });
      if (dropsTextIntoField(event) && !transferWantsAttachment(event.dataTransfer)) {
        return;
      }
      // A picture or a log-like text waits above the box, and a file never types its path.
      event.preventDefault();
      take(attachmentsFromTransfer(event.dataTransfer));
    },
    [take],
  );

  const onDragOver = useCallback((event: DragEvent) => {
    if (!dropsTextIntoField(event)) {
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    }
  }, []);

  const { busy } = state;
  const capture = useCallback(() => {
    if (busy) {
      return;
    }
    dispatch({ busy: true });
    dispatch({ error: null });
    captureWindow()
      .then(async (picture) => {
        // Null: the user cancelled the pick.
        if (picture !== null) {
          add([await imageAttachment(blobOfBase64(picture.data_base64, picture.mime))]);
        }
      })
      .catch((failure: unknown) => dispatch({ error: errorText(failure) }))
      .finally(() => dispatch({ busy: false }));
  }, [busy, add]);

  const remove = useCallback((id: string) => dispatch({ remove: id }), []);
  const clear = useCallback(() => dispatch({ clear: true }), []);
  const list = useMemo(() => state.pending.map((item) => item.attachment), [state.pending]);

  return {
    pending: state.pending,
    list,
    error: state.error,
    busy,
    remove,
    clear,
    capture,
    onPaste,
    onDrop,
    onDragOver,
  };
}
