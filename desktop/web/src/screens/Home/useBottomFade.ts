// Marks a scrolling area while it holds more below than it shows (more than 1 px), so its last
// pixels can fade out. Measured again on scrolling and whenever the area or what it holds changes
// size; the mark is the element's own `data-fade` attribute, so measuring never redraws the screen.
import { useEffect, type RefObject } from 'react';

export function useBottomFade(area: RefObject<HTMLElement | null>, content: unknown): void {
  useEffect(() => {
    const element = area.current;
    if (element === null) {
      return undefined;
    }
    const measure = () => {
      const below = element.scrollHeight - element.scrollTop - element.clientHeight;
      element.toggleAttribute('data-fade', below > 1);
    };
    measure();
    element.addEventListener('scroll', measure, { passive: true });
    // jsdom has no layout and no ResizeObserver: there the mark stays as first measured.
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    if (sizes !== null) {
      sizes.observe(element);
      for (const child of element.children) {
        sizes.observe(child);
      }
    }
    return () => {
      element.removeEventListener('scroll', measure);
      sizes?.disconnect();
    };
  }, [area, content]);
}
