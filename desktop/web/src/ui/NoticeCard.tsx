import { useId, type ButtonHTMLAttributes, type ReactNode } from 'react';
import './NoticeCard.css';
import { cx } from './cx';
import { Spinner } from './Spinner';

export interface NoticeCardProps {
  // A 24 px icon.
  icon: ReactNode;
  title: string;
  body?: ReactNode;
  note?: ReactNode;
  // At most two NoticeButtons.
  actions?: ReactNode;
  tone?: 'warn';
  layout?: 'row' | 'row-wide' | 'stack';
  // Technical text for support, as the icon's tooltip.
  detail?: string;
  // The title is announced once when the card appears.
  announce?: boolean;
}

// One of the cards above Home's question: a region named by its title.
export function NoticeCard({ icon, title, body, note, actions, tone, layout = 'stack', detail, announce = false }: NoticeCardProps) {
  const titleId = useId();
  return (
    <section className="noticeCard" data-layout={layout} data-tone={tone} aria-labelledby={titleId}>
      <div className="noticeCard-main">
        <span className="noticeCard-icon" title={detail}>
          {icon}
        </span>
        <div className="noticeCard-title" id={titleId} role={announce ? 'status' : undefined}>
          {title}
        </div>
        {body !== undefined ? <div className="noticeCard-body">{body}</div> : null}
        {note !== undefined ? <div className="noticeCard-note">{note}</div> : null}
      </div>
      {actions !== undefined ? <div className="noticeCard-actions">{actions}</div> : null}
    </section>
  );
}

export interface NoticeButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'outline' | 'text';
  // A spinner before the words, and disabled.
  busy?: boolean;
}

export function NoticeButton({ variant = 'primary', busy = false, disabled, className, children, ...rest }: NoticeButtonProps) {
  return (
    <button
      type="button"
      className={cx('noticeButton', `noticeButton-${variant}`, className)}
      disabled={busy || disabled === true}
      // The caret stays in Home's box when the mouse presses the button.
      onMouseDown={(event) => event.preventDefault()}
      {...rest}
    >
      {busy ? <Spinner /> : null}
      {children}
    </button>
  );
}

// An error line under the card's words, with the program's own text as its tooltip.
export function NoticeError({ children, detail }: { children: ReactNode; detail?: string }) {
  return (
    <p className="noticeError" title={detail}>
      {children}
    </p>
  );
}

// A small picture of a switch that is on, set in a sentence; not a control.
export function SwitchGlyph() {
  return (
    <span className="switchGlyph" aria-hidden="true">
      <span className="switchGlyph-knob" />
    </span>
  );
}
