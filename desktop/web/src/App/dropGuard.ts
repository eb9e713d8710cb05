import { useEffect } from 'react';
import { dropsTextIntoField } from '../lib/attachments';

// A file or link dropped where no screen takes it does nothing: it never replaces the page in the
// window. Text dragged into a field that takes typing is left to the field, its drag-over too.
export function useDropGuard(): void {
  useEffect(() => {
    const guard = (event: DragEvent) => {
      if (!dropsTextIntoField(event)) {
        event.preventDefault();
      }
    };
    window.addEventListener('dragover', guard);
    window.addEventListener('drop', guard);
    return () => {
      window.removeEventListener('dragover', guard);
      window.removeEventListener('drop', guard);
    };
  }, []);
}
