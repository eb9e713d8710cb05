// Keeps the end of the thread in view while the user reads the newest lines, and leaves the
// place alone once they scroll back to read. Scroll work happens only when the content's height
// changed; the listeners live once per scrolling element while the screen is shown.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { NEAR_END_PX } from './rules';

// The nearest ancestor that scrolls vertically: the shell's page.
export function scrollingParent(element: HTMLElement | null): HTMLElement | null {
  for (let at = element?.parentElement ?? null; at !== null; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') {
      return at;
    }
  }
  return null;
}

function reducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// How far the end lies below the visible bottom.
function gapBelow(scroller: HTMLElement): number {
  return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
}

function toEnd(scroller: HTMLElement, smooth: boolean): void {
  scroller.scrollTo({ top: scroller.scrollHeight, behavior: smooth && !reducedMotion() ? 'smooth' : 'instant' });
}

export interface FollowEnd {
  // Follow again and show the end (after sending a message).
  showEnd: () => void;
}

export function useFollowEnd(screen: RefObject<HTMLElement | null>): FollowEnd {
  const following = useRef(true);
  const height = useRef<number | null>(null);

  // After every render, before paint: scroll only when the content grew or shrank.
  useLayoutEffect(() => {
    const scroller = scrollingParent(screen.current);
    if (scroller === null) {
      return;
    }
    const now = scroller.scrollHeight;
    const first = height.current === null;
    if (following.current && now !== height.current && gapBelow(scroller) > 1) {
      toEnd(scroller, !first);
    }
    height.current = now;
  });

  useEffect(() => {
    const element = screen.current;
    const scroller = scrollingParent(element);
    if (element === null || scroller === null) {
      return undefined;
    }
    let top = scroller.scrollTop;
    const onScroll = () => {
      if (gapBelow(scroller) <= NEAR_END_PX) {
        following.current = true;
      } else if (scroller.scrollTop < top) {
        following.current = false;
      }
      top = scroller.scrollTop;
    };
    scroller.addEventListener('scroll', onScroll, { passive: true });
    // Growth after a render: a step group opened, a reflow when the window is resized.
    const watcher =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (following.current && gapBelow(scroller) > 1) {
              toEnd(scroller, true);
            }
          });
    watcher?.observe(element);
    return () => {
      scroller.removeEventListener('scroll', onScroll);
      watcher?.disconnect();
    };
  }, [screen]);

  const showEnd = () => {
    following.current = true;
    const scroller = scrollingParent(screen.current);
    if (scroller !== null) {
      toEnd(scroller, true);
    }
  };

  return { showEnd };
}
