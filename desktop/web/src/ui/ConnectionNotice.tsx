import type { ReactNode } from 'react';
import './ConnectionNotice.css';

export interface ConnectionNoticeProps {
  tone?: 'warn' | 'crit';
  // The reason, announced as a status.
  text: string;
  // The next try: a timer that changes every second, so it is not part of the announcement.
  sub?: string;
  // The technical text behind the words, as their tooltip.
  detail?: string;
  action?: ReactNode;
}

export function ConnectionNotice({ tone = 'warn', text, sub, detail, action }: ConnectionNoticeProps) {
  return (
    <div className={`connNotice connNotice-${tone}`}>
      <span className="connNotice-dot" aria-hidden="true" />
      <div className="connNotice-words" title={detail}>
        <div className="connNotice-text" role="status">
          {text}
        </div>
        {sub !== undefined && sub !== '' ? <div className="connNotice-sub">{sub}</div> : null}
      </div>
      {action}
    </div>
  );
}
