import type { MouseEvent } from 'react';
import { startDragging, toggleMaximize } from '../lib/core';

// The band across the window's top that moves it; a double click maximises it or puts it back.
export function TitleBand() {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button === 0 && event.detail === 1) {
      startDragging().catch(() => {});
    }
  };
  return (
    <div
      className="titleBand"
      aria-hidden="true"
      onMouseDown={onMouseDown}
      onDoubleClick={() => {
        toggleMaximize().catch(() => {});
      }}
    />
  );
}
