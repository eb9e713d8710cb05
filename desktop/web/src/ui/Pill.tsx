import type { ReactNode } from 'react';
import './Pill.css';

export type PillTone = 'neutral' | 'safe' | 'warn';

export function Pill({ tone, children }: { tone: PillTone; children: ReactNode }) {
  return <span className={`pill pill-${tone}`}>{children}</span>;
}
