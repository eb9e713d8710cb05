// A drag region of a window without a frame: a press of the main button moves the window, and a
// double click maximises it or puts it back. Only presses on the region itself count, so the
// buttons that sit in it stay buttons.
import type { MouseEvent } from 'react';
import { startDragging, toggleMaximize } from '../lib/core';

export const dragRegion = {
  onMouseDown(event: MouseEvent) {
    if (event.button === 0 && event.detail === 1 && event.target === event.currentTarget) {
      startDragging().catch(() => {});
    }
  },
  onDoubleClick(event: MouseEvent) {
    if (event.target === event.currentTarget) {
      toggleMaximize().catch(() => {});
    }
  },
};
