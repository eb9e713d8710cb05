// The room above Home's question for its one card. It glides open and closed (height and opacity,
// in Home.css); a card that leaves stays drawn while the room closes, so the words do not vanish
// before the room around them has gone. The box under it is never rebuilt for a card.
import { useEffect, useState, type ReactNode } from 'react';

// A little longer than the 200 ms glide, so the card is still there on its last frame.
export const CARD_LEAVE_MS = 220;

const stillScreen = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

export function CardSlot({ card }: { card: ReactNode }) {
  // The last card given: what the slot keeps drawn while it closes.
  const [last, setLast] = useState<ReactNode>(card);
  if (card !== null && card !== last) {
    setLast(card);
  }
  const open = card !== null;
  useEffect(() => {
    if (open) {
      return undefined;
    }
    const timer = setTimeout(() => setLast(null), CARD_LEAVE_MS);
    return () => clearTimeout(timer);
  }, [open]);
  // With reduced motion nothing glides: the card goes at once.
  const drawn = open ? card : stillScreen() ? null : last;
  // An empty or closing slot takes no input and is hidden from assistive technology.
  return (
    <div className="homeScreen-slot" data-open={open} inert={!open} aria-hidden={!open}>
      <div className="homeScreen-slotInner">{drawn}</div>
    </div>
  );
}
