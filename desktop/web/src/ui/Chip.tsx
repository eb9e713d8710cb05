import type { ReactNode } from 'react';
import './Chip.css';
import { cx } from './cx';

export interface ChipProps {
  children: ReactNode;
  onClick?: () => void;
  // Given, the chip is a toggle that tells assistive technology whether it is pressed; left out,
  // it is a plain button.
  selected?: boolean;
  disabled?: boolean;
  className?: string;
}

export function Chip({ children, onClick, selected, disabled = false, className }: ChipProps) {
  return (
    <button
      type="button"
      className={cx('chip', selected === true && 'chip-selected', className)}
      aria-pressed={selected}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
