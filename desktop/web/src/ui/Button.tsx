import type { ButtonHTMLAttributes } from 'react';
import './Button.css';
import { cx } from './cx';

export type ButtonVariant = 'primary' | 'text' | 'ghost' | 'link';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  big?: boolean;
}

// A verb: "Fix it", "Not now", "Undo".
export function Button({ variant = 'primary', big = false, type = 'button', className, ...rest }: ButtonProps) {
  return <button type={type} className={cx('btn', `btn-${variant}`, big && 'btn-big', className)} {...rest} />;
}
